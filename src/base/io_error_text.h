#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace quelm {

// A system I/O error as the page reads it: "{system message} (os error {code})",
// for example "Permission denied (os error 13)".
std::string io_error_text(const std::error_code& error);

// The error of the system call that just failed (errno).
inline std::error_code last_system_error() { return {errno, std::system_category()}; }

}  // namespace quelm
