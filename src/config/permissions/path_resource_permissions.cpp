#include "config/permissions/acl_manifest.h"

namespace quelm {

AclManifest make_core_path_manifest() {
    return make_paired_manifest(
        {"basename", "dirname", "extname", "is-absolute", "join", "normalize", "resolve", "resolve-directory"},
        {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
         "allow-extname", "allow-basename", "allow-is-absolute"});
}

AclManifest make_core_resources_manifest() { return make_paired_manifest({"close"}, {"allow-close"}); }

}  // namespace quelm
