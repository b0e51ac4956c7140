#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/embedded_assets.h"

namespace quelm {

struct ResolvedAsset {
    std::string key;        // the entry served
    std::string bytes;      // its plain bytes
    std::string mime_type;  // what the answer is sent as
};

// Answers a request to the app's own origin from the embedded files alone:
// the path (query and fragment cut off, one trailing "/" removed,
// percent-decoded) is tried as it is, with ".html", with "/index.html", and
// last "/index.html" is served. Any text is accepted; nothing reads the disk.
std::optional<ResolvedAsset> resolve_app_asset(const EmbeddedAssets& assets, std::string_view request);

}  // namespace quelm
