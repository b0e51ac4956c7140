#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace quelm {

// Standard alphabet (RFC 4648) with canonical "=" padding; nothing else is
// accepted. The error texts are the ones the page sees behind each caller's
// prefix: "Invalid symbol {}, offset {}.", "Invalid last symbol {}, offset {}.",
// "Invalid input length: {}", "Invalid padding".
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace quelm
