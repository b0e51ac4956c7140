#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelm {

// An incoming method call on the bus, read as far as an action's activation
// goes: where it is addressed, and for ActivateAction/Activate the action's
// name and its parameter when that is one text.
struct IncomingActionCall {
    std::string_view path;
    std::string_view interface;
    std::string_view member;
    std::string_view action;
    std::optional<std::string_view> target;
};

// Whether the application exported at `app_path` activates its action
// `action` with a text parameter for this call: only ActivateAction of
// org.freedesktop.Application and Activate of org.gtk.Actions at the
// application's own object path do. The same call addressed anywhere else
// (a window's path, a path where nothing is exported) activates nothing, so
// a record of it would be taken by the next genuine activation.
bool reaches_app_action(const IncomingActionCall& call, std::string_view app_path, std::string_view action);

}  // namespace quelm
