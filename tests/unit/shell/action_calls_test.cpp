/*
 * Checks that ActionCalls gives each activation the call that asked for that activation's own
 * target, with the call's sender and startup id. Calls are recorded with arrived() in bus order
 * and claimed with take(target). The cases show three rules: calls for the same target are taken
 * oldest first, a take that finds nothing removes nothing, and taking a call also drops older
 * calls that nobody took. Only the newest calls are kept, so a flood of calls pushes the oldest
 * out.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/action_calls.h"

namespace quelm {
namespace {

// Bus unique names: SHELL is the sender whose calls are genuine, and OTHER is any other peer.
constexpr const char* SHELL = ":1.0";
constexpr const char* OTHER = ":1.99";

// Calls arrive in `arrived` order; the handler then runs once for each
// target in `activated`, in order, and should hear the sender of `expected`.
struct Case {
    const char* what;
    std::vector<ActionCall> arrived;
    std::vector<std::string> activated;
    // nullopt means take() must find no call for that activation.
    std::vector<std::optional<std::string>> expected;
};

TEST(ActionCalls, EachActivationHearsWhoAskedForItsOwnTarget) {
    const Case cases[] = {
        {"a forged call before the shell's, for another toast",
         {{OTHER, "toast-7", ""}, {SHELL, "toast-3", "_TIME0"}},
         {"toast-7", "toast-3"},
         {OTHER, SHELL}},
        {"a forged call after the shell's, for another toast",
         {{SHELL, "toast-3", "_TIME0"}, {OTHER, "toast-7", ""}},
         {"toast-3", "toast-7"},
         {SHELL, OTHER}},
        {"a forged call for the same toast, before the shell's",
         {{OTHER, "toast-3", ""}, {SHELL, "toast-3", "_TIME0"}},
         {"toast-3", "toast-3"},
         {OTHER, SHELL}},
        {"an activation no call asked for",
         {{SHELL, "toast-3", "_TIME0"}},
         {"toast-9", "toast-3"},
         {std::nullopt, SHELL}},
        {"a call nobody took is not lent to a later activation",
         {{SHELL, "toast-1", "_TIME0"}, {OTHER, "toast-2", ""}},
         {"toast-2", "toast-1"},
         {OTHER, std::nullopt}},
    };
    // Each case starts from an empty ActionCalls, so no call carries over from one case to the
    // next.
    for (const Case& c : cases) {
        ActionCalls calls;
        for (const ActionCall& call : c.arrived) calls.arrived(call);
        for (std::size_t i = 0; i < c.activated.size(); ++i) {
            auto call = calls.take(c.activated[i]);
            // Maps a found call to its sender so that "no call" and "a call" compare against the
            // same optional type.
            EXPECT_EQ(call ? std::optional(call->sender) : std::nullopt, c.expected[i]) << c.what << ", activation " << i;
        }
    }
}

TEST(ActionCalls, TheStartupIdGoesWithItsCallAndOnlyTheNewestCallsAreKept) {
    ActionCalls calls;
    calls.arrived({SHELL, "toast-1", "_TIME42"});
    EXPECT_EQ(calls.take("toast-1")->startup_id, "_TIME42");
    // The first take removed the call, so a second activation of the same target hears nobody.
    EXPECT_FALSE(calls.take("toast-1")) << "each call activates once";

    // Activations through routes the filter does not see leave their calls
    // behind: the oldest give way.
    calls.arrived({SHELL, "first", ""});
    // All 40 calls name one target, yet they still push out "first". Capacity therefore counts
    // calls, not distinct targets.
    for (int i = 0; i < 40; ++i) calls.arrived({OTHER, "flood", ""});
    EXPECT_FALSE(calls.take("first"));
    EXPECT_TRUE(calls.take("flood"));
}

}  // namespace
}  // namespace quelm
