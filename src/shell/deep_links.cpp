#include "shell/deep_links.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "config/url/url.h"
#include "services/bring_main_forward.h"

namespace quelm {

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
