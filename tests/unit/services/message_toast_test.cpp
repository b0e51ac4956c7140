/*
 * Tests show_toast and message_toast_link against a NotifyRig whose fakes record what the notifier
 * was asked to show. Each show goes through show_toast_answered, which turns show_toast's callback
 * into a return value. The tests cover five things: the exact XML, the unescaped record handed
 * over beside it, which avatar URLs are kept, and the link chosen for a click. They also check
 * that a click posts its window work to the main thread before emitting the link. Lifetime checks
 * use weak references and the application's use count to see that a failed or rejected show keeps
 * nothing.
 */
#include "services/message_toast.h"

#include <gtest/gtest.h>

#include "support/fakes/fake_window.h"
#include "unit/services/notify_rig.h"

namespace quelm::testing {
namespace {

// Only title and body are set; avatar, link fields, group and silent stay at their defaults unless
// a test sets them.
ShowToastArgs args_with(std::string title, std::string body) {
    ShowToastArgs args;
    args.title = std::move(title);
    args.body = std::move(body);
    return args;
}

// The XML that show_toast handed to the notifier, and what it wrote to stderr.
struct Shown {
    std::string xml;
    std::string stderr_text;
};

// Runs show_toast on a fresh rig and returns the single request's XML with the stderr written
// meanwhile. When nothing was shown it returns an empty XML instead of indexing an empty list, so
// a failing case reports a mismatch and the loop goes on.
Shown show_and_capture(const ShowToastArgs& args) {
    NotifyRig rig;
    ::testing::internal::CaptureStderr();
    auto status = show_toast_answered(rig.app, args);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(rig.notifier.shown.size(), 1u);
    if (rig.notifier.shown.empty()) return {{}, err};
    return {rig.notifier.shown[0].request.xml, err};
}

// Every message toast starts with this, and tail closes it; the audio element always names the
// default notification sound, and only its silent flag changes.
constexpr const char* HEAD = R"(<toast><visual><binding template="ToastGeneric"><text>)";
std::string tail(bool silent) {
    return std::string(R"(</binding></visual><audio src="ms-winsoundevent:Notification.Default" silent=")") +
           (silent ? "true" : "false") + R"("/></toast>)";
}

TEST(MessageToastXml, IsBuiltByteForByte) {
    struct Case {
        const char* name;
        ShowToastArgs args;
        std::string xml;
    };
    auto with_avatar = [](std::string url) {
        auto args = args_with("t", "b");
        args.avatarUrl = std::move(url);
        return args;
    };
    auto silent = args_with("t", "b");
    silent.silent = true;
    Case cases[] = {
        {"one line", args_with("Kim", "hello"), HEAD + std::string("Kim</text><text>hello</text>") + tail(false)},
        {"escaped title", args_with("<&>", "x"), HEAD + std::string("&lt;&amp;&gt;</text><text>x</text>") + tail(false)},
        {"three lines", args_with("t", "a\nb\nc"), HEAD + std::string("t</text><text>a</text><text>b\nc</text>") + tail(false)},
        {"trailing line feed", args_with("t", "a\n"), HEAD + std::string("t</text><text>a</text><text></text>") + tail(false)},
        {"empty body", args_with("t", ""), HEAD + std::string("t</text><text></text>") + tail(false)},
        {"carriage returns stay", args_with("t", "a\r\nb"), HEAD + std::string("t</text><text>a\r</text><text>b</text>") + tail(false)},
        {"escaped body lines", args_with("t", "\"q\"\n'a'"), HEAD + std::string("t</text><text>&quot;q&quot;</text><text>&apos;a&apos;</text>") + tail(false)},
        {"https avatar", with_avatar("https://cdn.example/a.png?x=1&y=2"),
         HEAD + std::string(R"(t</text><text>b</text><image placement="appLogoOverride" src="https://cdn.example/a.png?x=1&amp;y=2" hint-crop="circle"/>)") + tail(false)},
        {"file avatar", with_avatar("file:///home/u/a b.png"),
         HEAD + std::string(R"(t</text><text>b</text><image placement="appLogoOverride" src="file:///home/u/a b.png" hint-crop="circle"/>)") + tail(false)},
        {"http avatar dropped", with_avatar("http://cdn.example/a.png"), HEAD + std::string("t</text><text>b</text>") + tail(false)},
        {"empty avatar", with_avatar(""), HEAD + std::string("t</text><text>b</text>") + tail(false)},
        {"silent", silent, HEAD + std::string("t</text><text>b</text>") + tail(true)},
    };
    for (auto& c : cases) EXPECT_EQ(show_and_capture(c.args).xml, c.xml) << c.name;
}

// The record keeps every text as given, with no escaping: markup, entities, "]]>", Hangul, tabs
// and carriage returns all come through. The body is split into two lines just as in the XML.
TEST(MessageToast, TheNotifierGetsTheTextsItWasBuiltFrom) {
    const std::string nasty = "<b>&amp; \"x\" 'y' &#65; ]]> 한글 \t\r";
    auto args = args_with(nasty, nasty + "\n" + nasty + "\n" + nasty);
    args.avatarUrl = "file:///a?b=<&>\"'";
    NotifyRig rig;
    ASSERT_TRUE(show_toast_answered(rig.app, args));
    auto& toast = rig.notifier.shown.at(0).request.toast;
    EXPECT_EQ(toast.title, nasty);
    EXPECT_EQ(toast.body_lines, (std::vector<std::string>{nasty, nasty + "\n" + nasty}));
    EXPECT_EQ(toast.image_url, "file:///a?b=<&>\"'");
    EXPECT_FALSE(toast.silent);
}

TEST(MessageToastAvatar, OtherSchemesAreSkippedWithOneStderrLine) {
    struct Case {
        std::optional<std::string> url;
        std::string line;
    } cases[] = {
        {"http://x/a.png", "[show_toast] unsupported avatar_url scheme skipped: http://x/a.png\n"},
        {"HTTPS://x/a.png", "[show_toast] unsupported avatar_url scheme skipped: HTTPS://x/a.png\n"},
        {"https:/", "[show_toast] unsupported avatar_url scheme skipped: https:/\n"},
        {"file://host/a.png", "[show_toast] unsupported avatar_url scheme skipped: file://host/a.png\n"},
        // The line carries the URL as it came, not escaped.
        {"data:image/png;base64,<&>", "[show_toast] unsupported avatar_url scheme skipped: data:image/png;base64,<&>\n"},
        {"https://x/a.png", ""},
        {"file:///a.png", ""},
        {"", ""},
        {std::nullopt, ""},
    };
    for (auto& c : cases) {
        auto args = args_with("t", "b");
        args.avatarUrl = c.url;
        auto shown = show_and_capture(args);
        EXPECT_EQ(shown.stderr_text, c.line) << c.url.value_or("(absent)");
        // An image is expected exactly when no line was written and the URL was present and
        // non-empty.
        EXPECT_EQ(shown.xml.find("<image") != std::string::npos, c.line.empty() && c.url && !c.url->empty());
    }
}

TEST(MessageToastLink, FollowsTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        std::optional<std::string> route, channel, thread, task, reply, message;
        std::optional<std::string> link;
    } cases[] = {
        {"route wins over channel", "/app/chat/1", "c1", {}, {}, {}, {}, "/app/chat/1"},
        {"only the prefix counts", "/apple", {}, {}, {}, {}, {}, "/apple"},
        {"short route falls through", "/ap", "c1", {}, {}, {}, {}, "quelm://project/c1"},
        {"other route falls through", "/settings", "c1", "t1", {}, {}, {}, "quelm://project/c1?t=t1"},
        {"channel alone", {}, "c1", {}, {}, {}, {}, "quelm://project/c1"},
        {"thread hides message", {}, "c1", "t1", {}, {}, "m1", "quelm://project/c1?t=t1"},
        {"empty thread lets message in", {}, "c1", "", {}, {}, "m1", "quelm://project/c1?m=m1"},
        {"task and reply", {}, "c1", {}, "k", "r1", {}, "quelm://project/c1?task=k&r=r1"},
        {"all keys in order", {}, "c1", "t1", "k", "r1", "m1", "quelm://project/c1?task=k&t=t1&r=r1"},
        {"empty values are left out", {}, "c1", "", "", "", "", "quelm://project/c1"},
        {"values go in unchanged", {}, "c 1&x", "t?1", {}, {}, {}, "quelm://project/c 1&x?t=t?1"},
        {"empty channel", {}, "", "t1", {}, {}, {}, std::nullopt},
        {"nothing", {}, {}, {}, {}, {}, "m1", std::nullopt},
    };
    for (auto& c : cases) {
        auto args = args_with("t", "b");
        args.routePath = c.route;
        args.channelId = c.channel;
        args.threadId = c.thread;
        args.taskId = c.task;
        args.replyId = c.reply;
        args.messageId = c.message;
        EXPECT_EQ(message_toast_link(args), c.link) << c.name;
    }
}

// An absent group id leaves both tag and group unset; a present one, even an empty one, becomes
// the tag and puts the toast in the group "quel-msg". The app id and app name are the same for
// every request.
TEST(MessageToast, TagsWithTheGroupIdWhenItIsPresent) {
    struct Case {
        std::optional<std::string> group_id;
        std::optional<std::string> tag, group;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", "quel-msg"},
        {"channel-7", "channel-7", "quel-msg"},
    };
    for (auto& c : cases) {
        NotifyRig rig;
        auto args = args_with("t", "b");
        args.groupId = c.group_id;
        ASSERT_TRUE(show_toast_answered(rig.app, args));
        auto& request = rig.notifier.shown.at(0).request;
        EXPECT_EQ(request.toast.tag, c.tag);
        EXPECT_EQ(request.toast.group, c.group);
        EXPECT_EQ(request.app_id, "com.quelm.app");
        EXPECT_EQ(request.app_name, "quelm");
    }
}

// The fixture's app has one window, labelled "main", for the click handler to raise.
class MessageToastClick : public ::testing::Test {
protected:
    MessageToastClick() { rig.app->windows["main"] = window; }

    // The show's stderr is discarded so that each test captures only what the click itself writes.
    void show(ShowToastArgs args) {
        ::testing::internal::CaptureStderr();
        auto status = show_toast_answered(rig.app, args);
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(status) << status.error();
    }

    NotifyRig rig;
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>("main");
};

// A click logs the link at once but only posts the window work: neither the window nor the event
// list is touched until run_posted runs the posted task. Then the window is shown, unminimized and
// focused with the click's token, in that order, and one "deep-link" event carries the link.
TEST_F(MessageToastClick, BringsMainForwardOnTheMainThreadThenSendsTheLink) {
    auto args = args_with("t", "b");
    args.channelId = "c1";
    args.threadId = "t1";
    show(args);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.notifier.click(0, "token-42"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[show_toast] Activated FIRED — emit deep-link quelm://project/c1?t=t1\n");
    // Nothing touches the window off the main thread.
    EXPECT_TRUE(window->calls.empty());
    EXPECT_TRUE(rig.app->events().empty());

    rig.app->run_posted();
    EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_EQ(window->last_token, "token-42");
    auto events = rig.app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "deep-link");
    EXPECT_EQ(events[0].payload, nlohmann::json("quelm://project/c1?t=t1"));
}

// With every window call failing, all three calls are still made and the link is still emitted.
// With no window at all, the second click emits too. click's default token is empty, hence the
// empty last token.
TEST_F(MessageToastClick, WindowFailuresAndAMissingWindowStillSendTheLink) {
    auto args = args_with("t", "b");
    args.routePath = "/app/x";
    show(args);

    window->fail_all = true;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.notifier.click(0));
    rig.app->run_posted();
    rig.app->windows.clear();
    ASSERT_TRUE(rig.notifier.click(0));
    rig.app->run_posted();
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_EQ(window->last_token, "");
    auto events = rig.app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload, nlohmann::json("/app/x"));
}

// "/ap" does not count as a route and there is no channel, so a message id alone gives no link;
// the toast then carries no click handler, and click returns false.
TEST_F(MessageToastClick, AToastWithoutALinkHasNoClickAction) {
    auto args = args_with("t", "b");
    args.routePath = "/ap";
    args.messageId = "m1";
    show(args);
    EXPECT_FALSE(rig.notifier.shown.at(0).request.toast.on_activated);
    EXPECT_FALSE(rig.notifier.click(0));
    // Shown and retained all the same.
    EXPECT_FALSE(rig.notifier.shown.at(0).alive.expired());
}

// The notifier's error text is the answer, unchanged. A use count of one shows that no handler
// holding the application outlived the failed show.
TEST(MessageToast, AFailedShowAnswersItsErrorAndKeepsNothing) {
    NotifyRig rig;
    rig.notifier.failure = "The name org.freedesktop.Notifications was not provided by any .service files (0x80DB0002)";
    auto args = args_with("t", "b");
    args.channelId = "c1";
    auto status = show_toast_answered(rig.app, args);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), *rig.notifier.failure);
    // The click handler's copy of the application is gone with the toast.
    EXPECT_EQ(rig.app.use_count(), 1);
}

// With answers held, show_toast returns before either callback runs, and answers then arrive in
// the order the toasts were asked for. A shown toast is retained past its answer so its click
// still works, while the failed second show leaves shown with one entry.
TEST(MessageToast, IsAnsweredOnlyOnceTheDesktopHasAnsweredAndKeptOnlyWhenShown) {
    NotifyRig rig;
    rig.notifier.hold_answers = true;
    std::vector<Status> answers;
    auto keep_answer = [&](Status status) { answers.push_back(std::move(status)); };
    auto clickable = args_with("one", "b");
    clickable.routePath = "/app/one";
    show_toast(rig.app, clickable, keep_answer);
    rig.notifier.failure = "Timeout was reached (0x80DB0018)";
    show_toast(rig.app, args_with("two", "b"), keep_answer);
    // Neither answered while the desktop has not.
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(rig.notifier.waiting(), 2u);

    ASSERT_TRUE(rig.notifier.answer());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]);
    // Kept, so its click still arrives after the answer.
    EXPECT_FALSE(rig.notifier.shown.at(0).alive.expired());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(rig.notifier.click(0));
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(rig.notifier.answer());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], Status(std::unexpected(std::string("Timeout was reached (0x80DB0018)"))));
    EXPECT_EQ(rig.notifier.shown.size(), 1u);
}

// A silent toast still names the desktop notification sound, since silent is a separate flag; the
// title keeps its "&" unescaped.
TEST(MessageToast, TheNotifierGetsTheRecordOfWhatTheToastSays) {
    NotifyRig rig;
    auto args = args_with("Kim & Lee", "first\nsecond\nthird");
    args.avatarUrl = "file:///home/u/a.png";
    args.silent = true;
    ASSERT_TRUE(show_toast_answered(rig.app, args));
    auto& toast = rig.notifier.shown.at(0).request.toast;
    EXPECT_EQ(toast.title, "Kim & Lee");
    EXPECT_EQ(toast.body_lines, (std::vector<std::string>{"first", "second\nthird"}));
    EXPECT_EQ(toast.image_url, "file:///home/u/a.png");
    EXPECT_EQ(toast.sound, ToastSound::desktop_notification);
    EXPECT_TRUE(toast.silent);
}

// Control bytes such as escape and form feed fail the XML check, whether they sit in the title or
// in any body line. The error is returned before the notifier is called: the call log stays empty
// and no handler keeps the application.
TEST(MessageToast, TextThatXmlCannotHoldFailsBeforeTheNotifierIsAsked) {
    const std::pair<std::string, std::string> cases[] = {{"a\x01", "b"}, {"t", "\x1b[31mred"}, {"t", "a\nb\x0c"}};
    for (auto& [title, body] : cases) {
        NotifyRig rig;
        auto args = args_with(title, body);
        args.channelId = "c1";
        auto status = show_toast_answered(rig.app, args);
        ASSERT_FALSE(status) << body;
        EXPECT_TRUE(status.error().starts_with("toast XML: ")) << status.error();
        EXPECT_TRUE(status.error().ends_with(" (0x80A30001)")) << status.error();
        EXPECT_TRUE(rig.log.entries.empty());
        EXPECT_EQ(rig.app.use_count(), 1);
    }
}

}  // namespace
}  // namespace quelm::testing
