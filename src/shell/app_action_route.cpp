#include "shell/app_action_route.h"

namespace quelm {

bool reaches_app_action(const IncomingActionCall& call, std::string_view app_path, std::string_view action) {
    if (app_path.empty() || call.path != app_path) return false;
    bool activation = (call.interface == "org.freedesktop.Application" && call.member == "ActivateAction") ||
                      (call.interface == "org.gtk.Actions" && call.member == "Activate");
    return activation && call.action == action && call.target.has_value();
}

}  // namespace quelm
