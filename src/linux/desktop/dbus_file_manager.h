#pragma once

#include <memory>

#include "ports/file_manager.h"

namespace quelm::linux_shell {

// The file manager over the session bus (org.freedesktop.FileManager1). Make
// it on the main thread before the main loop runs: its replies arrive on the
// default main context.
std::unique_ptr<FileManager> make_linux_file_manager();

}  // namespace quelm::linux_shell
