#include "shell/deep_links.h"

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/url/url.h"
#include "services/bring_main_forward.h"

namespace quelm {
namespace {

constexpr std::string_view DEEP_LINK_SCHEME_PREFIX = "quelm:";

bool has_deep_link_scheme(const std::string& arg) {
    if (arg.size() < DEEP_LINK_SCHEME_PREFIX.size()) return false;
    for (std::size_t i = 0; i < DEEP_LINK_SCHEME_PREFIX.size(); ++i) {
        char c = arg[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != DEEP_LINK_SCHEME_PREFIX[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (has_deep_link_scheme(args[i])) links.push_back(args[i]);
    return links;
}

void handle_deep_links(AppHandle& app, const std::string& payload_json) {
    nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded() || !payload.is_array()) return;
    // All or nothing: one element that is not an absolute URL sends no link.
    std::vector<std::string> links;
    links.reserve(payload.size());
    for (const auto& element : payload) {
        if (!element.is_string()) return;
        auto url = parse_url(element.get_ref<const std::string&>());
        if (!url) return;
        links.push_back(url->href());
    }
    for (const auto& link : links) {
        app.broadcast_event("deep-link", link);
        bring_main_forward(app);
    }
}

}  // namespace quelm
