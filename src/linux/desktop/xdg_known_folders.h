#pragma once

#include <memory>

#include "ports/known_folders.h"

namespace quelm::linux_shell {

// The XDG base and user directories; any thread.
std::unique_ptr<KnownFolders> make_xdg_known_folders();

}  // namespace quelm::linux_shell
