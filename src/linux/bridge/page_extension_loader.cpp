/*
 * Points a WebKit context's web processes at the web-extensions folder beside the executable,
 * mounts that folder into their sandbox, and passes them the bridge protocol string, warning when
 * the extension file is missing.
 */
#include "linux/bridge/page_extension_loader.h"

#include <string>
#include <system_error>

#include "linux/bridge/page_bridge_protocol.h"

namespace quelm::linux_shell {

void load_page_extension(WebKitWebContext* context, const std::filesystem::path& executable) {
    std::string folder = (executable.parent_path() / "web-extensions").string();
    std::error_code error;
    // A missing file and a failed check both return false here, and both only warn: the folder is
    // still registered below.
    if (!std::filesystem::is_regular_file(std::filesystem::path(folder) / PAGE_EXTENSION_FILE, error))
        g_warning("no page bridge in %s: pages get no window.quelm", folder.c_str());
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    // A sandboxed web process sees only what is mounted for it.
    webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(PAGE_BRIDGE_PROTOCOL));
}

}  // namespace quelm::linux_shell
