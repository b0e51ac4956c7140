#include "config/asset_resolver.h"

#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "config/media_type.h"
#include "config/url/percent_encoding.h"

namespace quelm {

namespace {

// Silent unless QUELM_DEBUG is set in the environment.
void debug_line(const std::string& line) {
    static const bool enabled = std::getenv("QUELM_DEBUG") != nullptr;
    if (enabled) std::fprintf(stderr, "[assets] %s\n", line.c_str());
}

// "/" and then the path's segments joined by "/": repeated and trailing
// slashes and "." segments drop out. ".." stays a plain segment; it names
// no entry, since keys are looked up, never files.
std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view segment = path.substr(start, slash - start);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        start = slash + 1;
    }
    return key.empty() ? "/" : key;
}

}  // namespace

std::optional<ResolvedAsset> resolve_app_asset(const EmbeddedAssets& assets, std::string_view request) {
    std::string_view raw_path = request.substr(0, request.find_first_of("?#"));
    if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
    const std::string path = utf8_lossy(percent_decode(raw_path));

    std::string base = path.empty() ? std::string("index.html") : path;
    if (!path.empty() && base.front() == '/') base.erase(0, 1);

    const std::string candidates[] = {asset_key(base), asset_key(base + ".html"), asset_key(base + "/index.html"),
                                      asset_key("index.html")};
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        if (i > 0) debug_line("no entry " + candidates[i - 1] + ", trying " + candidates[i]);
        auto bytes = lookup_asset(assets, candidates[i]);
        if (!bytes) continue;
        std::string mime_type = media_type_for_answer(path, *bytes);
        return ResolvedAsset{candidates[i], std::move(*bytes), std::move(mime_type)};
    }
    debug_line("no entry for " + path);
    return std::nullopt;
}

}  // namespace quelm
