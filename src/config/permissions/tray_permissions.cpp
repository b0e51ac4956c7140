#include "config/permissions/acl_manifest.h"

namespace quelm {

AclManifest make_core_tray_manifest() {
    return make_paired_manifest(
        {"get-by-id", "new", "remove-by-id", "set-icon", "set-icon-as-template", "set-menu",
         "set-show-menu-on-left-click", "set-temp-dir-path", "set-title", "set-tooltip", "set-visible"},
        {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
         "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
         "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"});
}

}  // namespace quelm
