#pragma once

#include <filesystem>
#include <memory>

#include "ports/sidecar_process.h"

namespace quelm {

// Sidecars are looked up as "<sidecar_folder>/<name>". An empty folder means
// the executable's folder could not be found: resolving then fails.
std::unique_ptr<SidecarLauncher> make_linux_sidecar_launcher(std::filesystem::path sidecar_folder);

// The folder of the running executable (from /proc/self/exe), or the
// system's error text.
Result<std::filesystem::path> running_executable_folder();

}  // namespace quelm
