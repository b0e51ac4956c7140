#include "config/permissions/acl_manifest.h"

namespace quelm {

AclManifest make_notification_manifest() {
    return make_paired_manifest(
        {"batch", "cancel", "check-permissions", "create-channel", "delete-channel", "get-active",
         "get-pending", "is-permission-granted", "list-channels", "notify", "permission-state",
         "register-action-types", "register-listener", "remove-active", "request-permission", "show"},
        {"allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
         "allow-register-listener", "allow-cancel", "allow-get-pending", "allow-remove-active",
         "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels",
         "allow-delete-channel", "allow-create-channel", "allow-permission-state"});
}

}  // namespace quelm
