#pragma once

#include <string_view>

#include "ports/app_handle.h"

namespace quelm {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// Shows window "main", restores it from the minimised state and focuses it,
// in that order, ignoring each failure. Main thread only.
void bring_main_forward(AppHandle& app, std::string_view activation_token = {});

}  // namespace quelm
