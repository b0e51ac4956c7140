#include "config/permissions/acl_manifest.h"

namespace quelm {

AclManifest make_core_menu_manifest() {
    return make_paired_manifest(
        {"append", "create-default", "get", "insert", "is-checked", "is-enabled", "items", "new", "popup",
         "prepend", "remove", "remove-at", "set-accelerator", "set-as-app-menu", "set-as-help-menu-for-nsapp",
         "set-as-window-menu", "set-as-windows-menu-for-nsapp", "set-checked", "set-enabled", "set-icon",
         "set-text", "text"},
        {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
         "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
         "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
         "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
         "allow-is-checked", "allow-set-checked", "allow-set-icon"});
}

}  // namespace quelm
