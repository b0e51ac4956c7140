/*
 * Checks dispatch_page_command, which routes a PageCall by its command name to a handler. The
 * Dispatch helper wires a fake app, a fake window and a recording responder into every call. Each
 * test then reads back the responder's answers and the calls the fakes recorded. An unhandled name
 * makes dispatch return false with nothing answered. Handled commands answer through the
 * responder, some at once and some later from a held task or a notifier callback.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/dispatcher.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_notifier.h"
#include "support/fakes/fake_window.h"
#include "support/fakes/recording_responder.h"

namespace quelm {
namespace {

struct Dispatch {
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
    std::shared_ptr<testing::FakeWindow> window = std::make_shared<testing::FakeWindow>();
    std::shared_ptr<testing::RecordingResponder> responder = std::make_shared<testing::RecordingResponder>();

    // Builds the call fresh from the current members, so a test can replace window or app settings
    // before calling.
    bool call(std::string command, nlohmann::json payload = nlohmann::json::object()) {
        PageCall page_call{.command = std::move(command),
                           .payload = std::move(payload),
                           .bytes_payload = false,
                           .window = window,
                           .app = app,
                           .responder = responder};
        return dispatch_page_command(page_call);
    }
};

TEST(Dispatcher, HandlesExactlyTheSeventeenNames) {
    // Names match exactly: case changes, a trailing space, a dash and plugin-style names are all
    // unhandled.
    for (std::string_view name : {"Show_toast", "show_toast ", "SHOW_TOAST", "plugin:app|version", "", "show-toast"}) {
        Dispatch d;
        EXPECT_FALSE(d.call(std::string(name))) << name;
        EXPECT_TRUE(d.responder->answers().empty()) << "an unhandled call is answered by the shell, not here";
    }
    // The name list must hold 17 entries with no duplicates; sorting puts equal names next to each
    // other, where adjacent_find would catch them.
    EXPECT_EQ(PAGE_COMMAND_NAMES.size(), 17u);
    auto sorted = std::vector<std::string_view>(PAGE_COMMAND_NAMES.begin(), PAGE_COMMAND_NAMES.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(Dispatcher, FirstFailingArgumentWins) {
    Dispatch d;
    // Arguments are read in a fixed order with title first. So the missing title is reported, not
    // the wrongly typed body.
    ASSERT_TRUE(d.call("show_toast", {{"body", 5}}));
    auto answers = d.responder->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error(),
              "invalid args `title` for command `show_toast`: command show_toast missing required key title");

    // With title and body present, silent is read next; as a flag it has no default and fails when
    // absent.
    Dispatch silent_missing;
    silent_missing.call("show_toast", {{"title", "t"}, {"body", "b"}});
    EXPECT_EQ(silent_missing.responder->answers().at(0).error(),
              "invalid args `silent` for command `show_toast`: command show_toast missing required key silent");
}

// count is read before anything else, so an empty payload fails on count.
TEST(Dispatcher, SetTaskbarBadgeReadsCountAsU32) {
    Dispatch missing;
    missing.call("set_taskbar_badge", nlohmann::json::object());
    EXPECT_EQ(missing.responder->answers().at(0).error(),
              "invalid args `count` for command `set_taskbar_badge`: command set_taskbar_badge missing required key "
              "count");

    // A valid count with a null pngB64 clears the window overlay and answers null.
    Dispatch clears;
    clears.call("set_taskbar_badge", {{"count", 3}, {"pngB64", nullptr}});
    ASSERT_TRUE(clears.responder->answers().at(0));
    EXPECT_EQ(clears.responder->answers().at(0).value(), nullptr);
    EXPECT_EQ(clears.window->calls, std::vector<std::string>{"overlay-clear"});
}

// With tasks held, dispatch returns true but nothing is answered until the task runs. The argument
// error comes from the task, not from the dispatch.
TEST(Dispatcher, AsynchronousCommandIsHandledAtOnceAndFailsFromItsTask) {
    Dispatch d;
    d.app->hold_tasks = true;
    ASSERT_TRUE(d.call("transcode_video", {{"req", 7}}));
    EXPECT_TRUE(d.responder->answers().empty());
    d.app->run_held_tasks();
    ASSERT_EQ(d.responder->answers().size(), 1u);
    EXPECT_EQ(d.responder->answers()[0].error(),
              "invalid args `req` for command `transcode_video`: invalid type: integer `7`, expected struct TranscodeRequest");
}

// The answer waits for the notifier: nothing is answered until notifier.answer() releases it. Then
// either null or the notifier's failure text, passed through unchanged as the error, reaches the
// responder.
TEST(Dispatcher, ShowToastIsAnsweredFromTheDesktopsAnswer) {
    struct Case {
        std::optional<std::string> failure;
        Result<nlohmann::json> answer;
    };
    for (const Case& c : {Case{std::nullopt, nullptr},
                          Case{"Timeout was reached (0x80DB0018)",
                               std::unexpected(std::string("Timeout was reached (0x80DB0018)"))}}) {
        Dispatch d;
        testing::FakeNotifier notifier;
        notifier.hold_answers = true;
        notifier.failure = c.failure;
        d.app->notifier_port = &notifier;
        ASSERT_TRUE(d.call("show_toast", {{"title", "t"}, {"body", "b"}, {"silent", true}}));
        EXPECT_TRUE(d.responder->answers().empty());
        ASSERT_TRUE(notifier.answer());
        ASSERT_EQ(d.responder->answers().size(), 1u);
        EXPECT_EQ(d.responder->answers()[0], c.answer);
    }
}

// The app is asked to exit with code 0, and the call is still answered with null.
TEST(Dispatcher, NotifyPresenceClearedExitsWithZeroAndAnswersNull) {
    Dispatch d;
    d.call("notify_presence_cleared");
    EXPECT_EQ(d.app->exit_requests(), std::vector<int>{0});
    EXPECT_EQ(d.responder->answers().at(0).value(), nullptr);
}

// The first toggle shows the devtools and the second hides them, so the state is read back from
// the window each time.
TEST(Dispatcher, ToggleDevtoolsTwiceReturnsToTheFirstState) {
    Dispatch d;
    d.call("toggle_devtools");
    d.call("toggle_devtools");
    EXPECT_EQ(d.window->calls, (std::vector<std::string>{"devtools-show", "devtools-hide"}));
    for (auto& answer : d.responder->answers()) EXPECT_EQ(answer.value(), nullptr);
    // When the state query fails, the toggle shows the devtools.
    d.window->dev_tools_query_error = "query failed";
    d.call("toggle_devtools");
    EXPECT_EQ(d.window->calls.back(), "devtools-show");
}

// Without a calling window, the window command fails with the window error text.
TEST(Dispatcher, WindowCommandsNeedTheCallingWindow) {
    Dispatch d;
    d.window = nullptr;
    d.call("set_taskbar_unread_attention", {{"active", true}});
    EXPECT_EQ(d.responder->answers().at(0).error(), "current webview is not a webview window");
}

}  // namespace
}  // namespace quelm
