#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "ports/sidecar_process.h"

namespace quelm::linux_shell {

// The folder of the running executable (from /proc/self/exe), or the
// system's error text.
Result<std::filesystem::path> running_executable_folder();

using SidecarFolderLookup = std::function<Result<std::filesystem::path>()>;

// Sidecars are looked up as "<folder>/<name>", the folder asked for at each
// lookup; resolving fails with the lookup's error text.
std::unique_ptr<SidecarLauncher> make_linux_sidecar_launcher(SidecarFolderLookup folder = running_executable_folder);
// The same with a fixed folder.
std::unique_ptr<SidecarLauncher> make_linux_sidecar_launcher(std::filesystem::path folder);

}  // namespace quelm::linux_shell
