#include "services/download_names.h"

#include <optional>
#include <system_error>

#include "base/format_text.h"
#include "base/unicode_text.h"
#include "base/utf8.h"

namespace quelm {
namespace {

bool is_forbidden_ascii(char c) {
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    }
}

std::string_view trim_dots(std::string_view text) {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// Any failure of the query (nothing there, no access, a name the system
// refuses) counts as free. A dangling link is something, so it is taken.
bool is_free(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    return error || status.type() == std::filesystem::file_type::not_found;
}

struct NameParts {
    std::string_view stem;
    std::optional<std::string_view> extension;
};

// Split at the last dot unless that dot starts the name; "." and ".." have
// no stem.
NameParts split_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return {{}, std::nullopt};
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// The longest front of the text that ends on a character boundary and takes
// at most max_bytes.
std::string_view utf8_front(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        auto length = decode_utf8_char_lossy(text.substr(end)).length;
        if (end + length > max_bytes) break;
        end += length;
    }
    return text.substr(0, end);
}

// stem + tail, the stem cut so that the whole fits in a file name; a tail
// too long for that is cut itself.
std::string fitted(std::string_view stem, std::string_view tail) {
    if (tail.size() + 4 > MAX_FILE_NAME_BYTES)
        return std::string(utf8_front(std::string(stem) + std::string(tail), MAX_FILE_NAME_BYTES));
    return std::string(utf8_front(stem, MAX_FILE_NAME_BYTES - tail.size())) + std::string(tail);
}

}  // namespace

std::string shorten_file_name(std::string_view name) {
    if (name.size() <= MAX_FILE_NAME_BYTES) return std::string(name);
    auto parts = split_name(name);
    // An extension that leaves no room for a character of the stem is cut
    // with the rest.
    if (parts.extension) return fitted(parts.stem, "." + std::string(*parts.extension));
    return std::string(utf8_front(name, MAX_FILE_NAME_BYTES));
}

std::string sanitize_file_name(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // A C1 control (U+0080..U+009F) is one character, so one '_'.
        if (auto character = decode_utf8_char(name.substr(i));
            character && character->code_point >= 0x80 && character->code_point <= 0x9F) {
            replaced += '_';
            i += character->length - 1;
        } else {
            replaced += is_forbidden_ascii(c) ? '_' : c;
        }
    }
    auto trimmed = trim_unicode_white_space(trim_dots(trim_unicode_white_space(replaced)));
    // White space between dots can leave "." or "..": the folder itself or its parent, never a file's name.
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::string(FALLBACK_FILE_NAME);
    return std::string(trimmed);
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view name) {
    auto first = folder / name;
    if (is_free(first)) return first;

    auto parts = split_name(name);
    std::string_view stem = parts.stem.empty() ? FALLBACK_FILE_NAME : parts.stem;
    bool with_extension = parts.extension && !parts.extension->empty();
    for (int i = 1; i <= 9999; ++i) {
        auto candidate = folder / (with_extension ? fitted(stem, format_text(" ({}).{}", i, *parts.extension))
                                                  : fitted(stem, format_text(" ({})", i)));
        if (is_free(candidate)) return candidate;
    }
    return folder / shorten_file_name(format_text("{}-{}", unix_epoch_millis(std::chrono::system_clock::now()), name));
}

std::uint64_t unix_epoch_millis(std::chrono::system_clock::time_point time) {
    auto since = time.time_since_epoch();
    if (since < std::chrono::system_clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace quelm
