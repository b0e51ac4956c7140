#pragma once

#include <expected>
#include <string>

namespace quelm {

// Errors are values: the text is what the page (or the log line) receives.
using Status = std::expected<void, std::string>;

template <typename T>
using Result = std::expected<T, std::string>;

inline Status ok() { return {}; }

}  // namespace quelm
