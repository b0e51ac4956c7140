#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace quelm::linux_shell {

// Points the context's web processes at the page bridge's extension in
// web-extensions/ beside the running executable (resolved, not a link to
// it): a build tree and any install prefix keep it there. Must run before
// the context's first web view.
void load_page_extension(WebKitWebContext* context, const std::filesystem::path& executable);

}  // namespace quelm::linux_shell
