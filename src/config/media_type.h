#pragma once

#include <string>
#include <string_view>

namespace quelm {

// True when `content`, after leading white space, begins with one of the
// HTML patterns of the MIME Sniffing Standard.
bool sniffs_as_html(std::string_view content);

// The media type of a file by the extension of `path`;
// "application/octet-stream" when it has none or an unknown one.
std::string media_type_from_extension(std::string_view path);

// The media type of an answer from the app's own origin: recognised from the
// content first (unless the path ends in ".svg"), else by the extension of
// the requested path, not that of the file served.
std::string media_type_for_answer(std::string_view requested_path, std::string_view content);

}  // namespace quelm
