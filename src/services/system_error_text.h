#pragma once

#include <string>
#include <system_error>

namespace quelm {

// "{system message} (os error {code})" for an error of the operating
// system; any other error reads as its own message.
std::string system_error_text(const std::error_code& error);

}  // namespace quelm
