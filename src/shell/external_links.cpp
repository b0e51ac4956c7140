#include "shell/external_links.h"

#include "base/format_text.h"
#include "config/url/url.h"
#include "ports/link_opener.h"

namespace quelm {

std::optional<std::string> external_link(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return std::nullopt;
    const std::string& scheme = parsed->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return std::nullopt;
    return parsed->href();
}

Result<nlohmann::json> open_external_link(LinkOpener& opener, const nlohmann::json& payload) {
    const nlohmann::json* path = payload.is_object() && payload.contains("path") ? &payload["path"] : nullptr;
    if (!path || !path->is_string()) return std::unexpected(std::string("invalid args `path`: expected a link text"));
    if (payload.contains("with") && !payload["with"].is_null())
        return std::unexpected(std::string("opening with a chosen program is not allowed; links open with the "
                                           "user's default handler"));
    const auto& text = path->get_ref<const std::string&>();
    auto link = external_link(text);
    if (!link)
        return std::unexpected(
            format_text("{} cannot be opened: only http, https, mailto and tel links are opened", text));
    if (Status opened = opener.open_link(*link); !opened) return std::unexpected(opened.error());
    return nullptr;
}

}  // namespace quelm
