#pragma once

#include "ports/desktop_shell.h"

namespace quelm {

// The program's main function: runs launch_app on the desktop's runner.
void program_entry(const AppRunner& run_app);
// Builds the context, wires the shell and runs the event loop.
void launch_app(const AppRunner& run_app);

}  // namespace quelm
