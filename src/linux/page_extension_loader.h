#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace quelm::linux_shell {

// Points the context's web processes at the page bridge's extension: the one
// beside the executable when it is there (a build tree), else the installed
// one. Must run before the context's first web view.
void load_page_extension(WebKitWebContext* context, const std::filesystem::path& executable);

}  // namespace quelm::linux_shell
