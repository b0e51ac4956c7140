#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

// One embedded file: its path from the frontend folder ("/index.html") and
// its bytes as one Brotli stream. Both views point into constant data.
struct EmbeddedAsset {
    std::string_view key;
    std::string_view brotli;
    bool operator==(const EmbeddedAsset&) const = default;
};

// The EMBEDDED_ASSETS record: the start pages, in stored order, and the
// content-security-policy hashes (none).
struct EmbeddedAssets {
    std::vector<EmbeddedAsset> entries;
    std::vector<std::string> globalCspHashes;
    std::map<std::string, std::vector<std::string>> pageCspHashes;
    bool operator==(const EmbeddedAssets&) const = default;
};

// The record of the built-in start pages.
EmbeddedAssets make_embedded_assets();

// The plain bytes of the entry whose key is exactly `key`, decompressed at
// every call; nothing when there is no such entry (or its stream is corrupt).
std::optional<std::string> lookup_asset(const EmbeddedAssets& assets, std::string_view key);

// Every entry, in stored order.
std::span<const EmbeddedAsset> list_assets(const EmbeddedAssets& assets);

// The global hashes and those of the page, in that order.
std::vector<std::string> asset_csp_hashes(const EmbeddedAssets& assets, std::string_view page_path);

namespace detail {
// The compressed start pages, generated when the client is built.
std::span<const EmbeddedAsset> stored_start_pages();
}  // namespace detail

}  // namespace quelm
