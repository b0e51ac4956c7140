#pragma once

#include <string>
#include <vector>

#include "ports/app_handle.h"

namespace quelm {

inline constexpr char DEEP_LINK_NEW_URL_EVENT[] = "deep-link://new-url";

// Listener of "deep-link://new-url": the payload must be a JSON array of
// absolute URLs; each goes to the page as "deep-link", in order, and window
// "main" comes forward after each. Anything malformed sends nothing at all.
void handle_deep_links(AppHandle& app, const std::string& payload_json);

// The arguments of a command line (the program's own name excluded) that are
// quelm: links, in order. URL schemes are case-insensitive: "QUELM:" counts.
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args);

}  // namespace quelm
