#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

struct EmbeddedAssets {
    // path -> Brotli stream, in stored order
    std::vector<std::pair<std::string, std::string>> entries;
};

// The EMBEDDED_ASSETS record of the built-in start pages.
EmbeddedAssets make_embedded_assets();

}  // namespace quelm
