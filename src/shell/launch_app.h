#pragma once

namespace quelm {

// The program's main function: runs launch_app.
void program_entry();
// Builds the context, wires the shell and runs the event loop.
void launch_app();

}  // namespace quelm
