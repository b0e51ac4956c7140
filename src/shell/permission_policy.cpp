/*
 * Answers the engine's permission requests and frame queries, and keeps the user's answers for
 * device access. decide combines decide_one over every requested kind. Stored answers live in
 * m_answers, keyed by origin and kind, and only remember writes them. frame_answer and
 * standing_notification_origins both reuse decide, so they follow the same rules.
 */
#include "shell/permission_policy.h"

#include <optional>

#include "config/url/url.h"
#include "services/bring_main_forward.h"

namespace quelm {
namespace {

bool is_device(PermissionKind kind) {
    return kind == PermissionKind::Microphone || kind == PermissionKind::Camera ||
           kind == PermissionKind::ScreenSharing;
}

}  // namespace

std::string page_origin(std::string_view url) {
    auto parsed = parse_url(url);
    // URLs without a host, such as data: URLs, give an empty origin.
    if (!parsed || !parsed->host || parsed->host->empty()) return {};
    std::string origin = parsed->scheme + "://" + *parsed->host;
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    return origin;
}

PermissionAnswer PermissionPolicy::decide_one(std::string_view window_label, PermissionKind kind,
                                              const CallingPage& requester) const {
    // Kinds outside notifications and devices are denied before the authority is even asked.
    if (kind != PermissionKind::Notifications && !is_device(kind)) return PermissionAnswer::Deny;
    if (!m_authority.admits_app_command(window_label, window_label, requester)) return PermissionAnswer::Deny;
    if (kind == PermissionKind::Notifications) return PermissionAnswer::Grant;
    // No stored answer for this origin and kind yet means the user is asked.
    auto answer = m_answers.find({page_origin(requester.url), kind});
    if (answer == m_answers.end()) return PermissionAnswer::Ask;
    return answer->second ? PermissionAnswer::Grant : PermissionAnswer::Deny;
}

PermissionAnswer PermissionPolicy::decide(std::string_view window_label, std::span<const PermissionKind> kinds,
                                          const CallingPage& requester) const {
    if (kinds.empty()) return PermissionAnswer::Deny;
    PermissionAnswer combined = PermissionAnswer::Grant;
    for (PermissionKind kind : kinds) {
        PermissionAnswer answer = decide_one(window_label, kind, requester);
        // The first Deny ends the loop; one Ask makes the whole request Ask, so granted microphone
        // plus unknown camera gives Ask.
        if (answer == PermissionAnswer::Deny) return answer;
        if (answer == PermissionAnswer::Ask) combined = answer;
    }
    return combined;
}

std::optional<PermissionAnswer> PermissionPolicy::frame_answer(std::string_view window_label,
                                                               std::span<const PermissionKind> kinds,
                                                               const CallingPage& page,
                                                               const CallingPage& frame) const {
    // A frame the authority admits hears the page's answer, so no override is given.
    if (m_authority.admits_app_command(window_label, window_label, frame)) return std::nullopt;
    // When the page itself is denied, the engine's own refusal is left to stand.
    if (decide(window_label, kinds, page) == PermissionAnswer::Deny) return std::nullopt;
    return PermissionAnswer::Deny;
}

std::vector<std::string> PermissionPolicy::standing_notification_origins() const {
    const std::string origin = page_origin(std::string("https://") + QUELM_SERVICE_DOMAIN + "/");
    const PermissionKind notifications[] = {PermissionKind::Notifications};
    // The service's front page is judged as a remote page in the main window.
    if (decide(MAIN_WINDOW_LABEL, notifications, CallingPage{.local = false, .url = origin + "/"}) !=
        PermissionAnswer::Grant)
        return {};
    return {origin};
}

void PermissionPolicy::remember(const CallingPage& requester, std::span<const PermissionKind> kinds, bool granted) {
    std::string origin = page_origin(requester.url);
    // Answers for pages without an origin are not kept, so the user is asked again.
    if (origin.empty()) return;
    for (PermissionKind kind : kinds)
        if (is_device(kind)) m_answers[{origin, kind}] = granted;
}

}  // namespace quelm
