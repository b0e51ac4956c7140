/*
 * Tests reaches_app_action, the filter that decides whether an incoming bus call activates the
 * application's action. Each case is also replayed as the bus would deliver it, with a possibly
 * forged call followed by the shell's genuine call. Only calls the filter accepts are recorded in
 * ActionCalls, and then toast-3 is activated once per accepted call. A forged call that is wrongly
 * accepted would be taken first and attributed to the wrong sender. So the filter accepts only the
 * exact application path, two interface and member pairings, the named action and a text target.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/action_calls.h"
#include "shell/app_action_route.h"

namespace quelm {
namespace {

constexpr const char* APP_PATH = "/com/quelm/app";
constexpr const char* ACTION = "toast-clicked";
constexpr const char* SHELL = ":1.0";
constexpr const char* OTHER = ":1.99";

// Pairs a call with its bus sender, because the filter sees the call's content while ActionCalls
// records who sent it.
struct Incoming {
    const char* sender;
    IncomingActionCall call;
};

// Builds an org.freedesktop.Application ActivateAction call for ACTION. Only the path and target
// vary between callers.
IncomingActionCall activate_action(const char* path, const char* target = "toast-3") {
    return {path, "org.freedesktop.Application", "ActivateAction", ACTION, target};
}

// Somebody else's call arrives first, then GNOME Shell's genuine click on
// toast-3: the activation of toast-3 must hear the shell when (and only
// when) the first call activates nothing.
TEST(AppActionRoute, OnlyCallsThatReachTheApplicationsActionAreKeptForItsActivations) {
    struct Case {
        const char* what;
        IncomingActionCall forged;
        bool activates;
    };
    // The accepted pairings are org.freedesktop.Application with ActivateAction, and
    // org.gtk.Actions with Activate. Crossing them is refused, and the path must match exactly,
    // not just by prefix.
    const Case cases[] = {
        {"a path where nothing is exported", activate_action("/elsewhere"), false},
        {"a window's path below the application's", activate_action("/com/quelm/app/window/1"), false},
        {"a path that only starts like the application's", activate_action("/com/quelm/application"), false},
        {"the root path", activate_action("/"), false},
        {"org.gtk.Actions' member on the other interface",
         {APP_PATH, "org.freedesktop.Application", "Activate", ACTION, "toast-3"}, false},
        {"org.freedesktop.Application's member on org.gtk.Actions",
         {APP_PATH, "org.gtk.Actions", "ActivateAction", ACTION, "toast-3"}, false},
        {"another interface", {APP_PATH, "org.example.Actions", "ActivateAction", ACTION, "toast-3"}, false},
        {"another action", {APP_PATH, "org.gtk.Actions", "Activate", "quit", "toast-3"}, false},
        {"a parameter that is not text", {APP_PATH, "org.gtk.Actions", "Activate", ACTION, std::nullopt}, false},
        {"the application's path through org.freedesktop.Application", activate_action(APP_PATH), true},
        {"the application's path through org.gtk.Actions",
         {APP_PATH, "org.gtk.Actions", "Activate", ACTION, "toast-3"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reaches_app_action(c.forged, APP_PATH, ACTION), c.activates);
        // The filter as the bus delivers: the forged call, then the shell's.
        ActionCalls calls;
        // The forged call comes first, and the shell's genuine call comes second.
        for (const Incoming& in : {Incoming{OTHER, c.forged}, Incoming{SHELL, activate_action(APP_PATH)}})
            if (reaches_app_action(in.call, APP_PATH, ACTION))
                calls.arrived({in.sender, std::string(*in.call.target), ""});
        // One activation of toast-3 follows each call that reached the action.
        std::vector<std::string> heard;
        // There are two activations when the forged call was recorded and one otherwise, matching
        // the number of calls recorded.
        for (int i = 0; i < (c.activates ? 2 : 1); ++i)
            if (auto call = calls.take("toast-3")) heard.push_back(call->sender);
        // When both calls were recorded, the oldest is taken first, so the forged sender comes
        // before the shell.
        std::vector<std::string> expected = c.activates ? std::vector<std::string>{OTHER, SHELL}
                                                        : std::vector<std::string>{SHELL};
        EXPECT_EQ(heard, expected);
    }
}

TEST(AppActionRoute, AnApplicationWithoutAPathOnTheBusHasNoActionsThere) {
    // An empty path accepts nothing, even a call made to that same empty path.
    EXPECT_FALSE(reaches_app_action(activate_action(""), "", ACTION));
}

}  // namespace
}  // namespace quelm
