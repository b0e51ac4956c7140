#include "config/permissions/acl_manifest.h"

namespace quelm {

AclManifest make_autostart_manifest() {
    return make_paired_manifest({"disable", "enable", "is-enabled"},
                                {"allow-enable", "allow-disable", "allow-is-enabled"});
}

AclManifest make_updater_manifest() {
    return make_paired_manifest({"check", "download", "download-and-install", "install"},
                                {"allow-check", "allow-download", "allow-install", "allow-download-and-install"});
}

}  // namespace quelm
