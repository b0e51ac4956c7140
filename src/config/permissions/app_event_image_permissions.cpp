#include "config/permissions/acl_manifest.h"

namespace quelm {

// "quelm-shell-version" reports the version of the desktop shell itself
// (the quelm shell), not of the client.
AclManifest make_core_app_manifest() {
    return make_paired_manifest(
        {"app-hide", "app-show", "bundle-type", "default-window-icon", "fetch-data-store-identifiers",
         "identifier", "name", "quelm-shell-version", "register-listener", "remove-data-store",
         "remove-listener", "set-app-theme", "set-dock-visibility", "version"},
        {"allow-version", "allow-name", "allow-quelm-shell-version", "allow-identifier", "allow-bundle-type",
         "allow-register-listener", "allow-remove-listener"});
}

AclManifest make_core_event_manifest() {
    return make_paired_manifest({"emit", "emit-to", "listen", "unlisten"},
                                {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
}

AclManifest make_core_image_manifest() {
    return make_paired_manifest({"from-bytes", "from-path", "new", "rgba", "size"},
                                {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"});
}

}  // namespace quelm
