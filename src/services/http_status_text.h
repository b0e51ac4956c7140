#pragma once

#include <string>
#include <string_view>

namespace quelm {

// The standard reason phrase of an HTTP status code, or empty for a code
// without one.
std::string_view http_reason_phrase(int status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string http_status_text(int status);

}  // namespace quelm
