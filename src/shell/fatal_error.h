#pragma once

#include <string_view>

namespace quelm {

// The exit code of every fatal start-up error.
inline constexpr int FATAL_EXIT_CODE = 101;

// Writes the message as one line to the standard error stream and ends the
// process with exit code 101.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace quelm
