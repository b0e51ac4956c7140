#pragma once

#include <string>
#include <system_error>

namespace quelm {

// A system I/O error as the page reads it: "{system message} (os error {code})",
// for example "Permission denied (os error 13)".
std::string io_error_text(const std::error_code& error);

}  // namespace quelm
