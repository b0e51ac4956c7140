#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ports/app_handle.h"
#include "base/status.h"

namespace quelm {

// ASCII letters, digits and "-" stay; every other character (a Unicode
// scalar value, or one byte of a broken UTF-8 sequence) becomes "_". The
// result names a file inside the cache folder and nothing else.
std::string sanitize_avatar_key(std::string_view cache_key);

// The file URL of an absolute path: "file://" and the path with every byte
// outside the unreserved characters and "/" percent-encoded.
std::string file_url(const std::filesystem::path& path);

// Stores the page's avatar picture (base64, optionally a data URL) under its
// cache key in the "avatars" folder and answers the file's URL. The first
// picture stored under a key stays. Main thread.
Result<std::string> cache_avatar_png(const AppHandlePtr& app, const std::string& cache_key, const std::string& png_b64);

}  // namespace quelm
