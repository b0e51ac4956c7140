#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace quelm {

class LinkOpener;

// The link in its canonical form when it may leave the client for the
// user's own programs: http and https (the browser), mailto and tel (their
// handlers). Nothing for any other scheme and for text that is no URL.
std::optional<std::string> external_link(std::string_view url);

// "plugin:shell|open": {"path": link, "with": program}. Opens the link with
// the user's handler; paths, other schemes and a chosen program are refused.
Result<nlohmann::json> open_external_link(LinkOpener& opener, const nlohmann::json& payload);

}  // namespace quelm
