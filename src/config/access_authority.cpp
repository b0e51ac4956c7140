#include "config/access_authority.h"

#include <optional>

namespace quelm {

namespace {

// The calling page, its URL parsed at most once per check and only when a
// remote grant asks for it.
class PageUnderCheck {
public:
    explicit PageUnderCheck(const CallingPage& page) : m_page(page) {}

    bool matches(const GrantContext& context) {
        if (context.is_local()) return m_page.local;
        if (m_page.local) return false;
        if (!m_parsed) m_parsed = parse_url(m_page.url);
        return *m_parsed && context.remote->matches(**m_parsed);
    }

private:
    const CallingPage& m_page;
    std::optional<std::optional<Url>> m_parsed;
};

bool any_label_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const LabelPattern& pattern : patterns)
        if (pattern.matches(label)) return true;
    return false;
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, std::string_view window_label,
                       std::string_view webview_label, PageUnderCheck& page) {
    for (const CommandGrant& grant : grants) {
        bool labels = any_label_matches(grant.webviews, webview_label) || any_label_matches(grant.windows, window_label);
        if (labels && page.matches(grant.context)) return true;
    }
    return false;
}

}  // namespace

AccessAuthority build_access_authority(AclManifestTable manifests, ResolvedPermissions resolved) {
    AccessAuthority authority;
    authority.m_manifestTable = std::move(manifests);
    authority.m_allowedCommandTable = std::move(resolved.allowedCommands);
    authority.m_deniedCommandTable = std::move(resolved.deniedCommands);
    authority.m_scopeStore = ScopeStore{std::move(resolved.commandScopes), std::move(resolved.globalScopes)};
    authority.m_appCommandGrants = std::move(resolved.appCommandGrants);
    return authority;
}

bool AccessAuthority::admits_plugin_command(std::string_view key, std::string_view window_label,
                                            std::string_view webview_label, const CallingPage& page) const {
    PageUnderCheck checked(page);
    if (auto denied = m_deniedCommandTable.find(key); denied != m_deniedCommandTable.end())
        if (any_grant_matches(denied->second, window_label, webview_label, checked)) return false;
    auto allowed = m_allowedCommandTable.find(key);
    if (allowed == m_allowedCommandTable.end()) return false;
    return any_grant_matches(allowed->second, window_label, webview_label, checked);
}

bool AccessAuthority::admits_app_command(std::string_view window_label, std::string_view webview_label,
                                         const CallingPage& page) const {
    PageUnderCheck checked(page);
    return any_grant_matches(m_appCommandGrants, window_label, webview_label, checked);
}

std::string acl_refusal_text(std::string_view key) {
    std::string text = "Command ";
    text += key;
    text += " not allowed by ACL";
    return text;
}

}  // namespace quelm
