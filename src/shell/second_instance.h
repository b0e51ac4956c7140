#pragma once

#include <string>
#include <vector>

#include "ports/app_handle.h"

namespace quelm {

// A second launch handed its command line over: bring window "main" forward.
void handle_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace quelm
