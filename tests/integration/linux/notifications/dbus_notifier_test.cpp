/*
 * Integration tests that run the Linux notifier against a scripted notification server on the
 * session bus, which writes each Notify call it gets as one JSON line that the tests read back.
 * Each fixture test starts the server with a capability list, makes a notifier bound to a fake
 * sound player, shows toasts and pumps the main loop until the notifier's callback answers. Clicks
 * are sent back through the server and collected by Clicks handlers. SetUp starts the server
 * before making the notifier, and tests that need other capabilities replace the server and then
 * make a fresh notifier.
 */
#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "integration/linux/bus_peer.h"
#include "integration/linux/notification_server_control.h"
#include "linux/desktop/desktop_entries.h"
#include "linux/notifications/dbus_notifier.h"
#include "support/fakes/fake_sound_player.h"
#include "support/temp_folder.h"

namespace quelm::testing {
namespace {

using linux_shell::install_app_theme_icon;
using linux_shell::make_linux_notifier;
using nlohmann::json;

// Well-known bus name the scripted server claims; the test without a fixture first checks that
// nothing owns it.
constexpr const char* SERVER = "org.freedesktop.Notifications";

// Gives every message toast the desktop notification sound and keeps the silent flag separate, so
// the tests can see how the notifier weighs the two; the defaults make a title-only toast with no
// image.
ToastRecord message_toast(std::string title, std::vector<std::string> body_lines = {},
                          std::optional<std::string> image_url = std::nullopt, bool silent = false) {
    ToastRecord toast;
    toast.title = std::move(title);
    toast.body_lines = std::move(body_lines);
    toast.image_url = std::move(image_url);
    toast.sound = ToastSound::desktop_notification;
    toast.silent = silent;
    return toast;
}

// Sets no sound and marks the toast silent; the file name is the only body line.
ToastRecord download_toast(std::string name) {
    ToastRecord toast;
    toast.title = "다운로드 완료";
    toast.body_lines = {std::move(name)};
    toast.silent = true;
    return toast;
}

// Fixed app id and name: the id comes back as the desktop-entry hint and as the default app_icon.
ToastRequest request_for(ToastRecord toast) {
    ToastRequest request;
    request.app_id = "com.quelm.app";
    request.app_name = "quelm";
    request.toast = std::move(toast);
    return request;
}

// The notifier's answer to one show, once the main loop has brought it.
Result<std::unique_ptr<ShownToast>> answer_of(Notifier& notifier, ToastRequest request) {
    // The callback runs only while the main loop is iterated, so iterate_until pumps it for up to
    // 40 seconds; on timeout an error result is returned instead of waiting forever.
    std::optional<Result<std::unique_ptr<ShownToast>>> answer;
    notifier.show(std::move(request), [&](Result<std::unique_ptr<ShownToast>> shown) { answer = std::move(shown); });
    if (!iterate_until([&] { return answer.has_value(); }, std::chrono::seconds(40)))
        return std::unexpected(std::string("no answer"));
    return std::move(*answer);
}

// Records the clicks a toast's handler receives.
struct Clicks {
    // The handler captures this, so a Clicks object must stay alive for as long as its toast can
    // be clicked.
    std::function<void(const std::string&)> handler() {
        return [this](const std::string& token) { tokens.push_back(token); };
    }
    // In arrival order; a click sent without a token adds an empty string.
    std::vector<std::string> tokens;
};

class DbusNotifierTest : public ::testing::Test {
protected:
    // The record path and capabilities are always passed and options are appended. Assignment
    // builds the new peer before the old one is destroyed, so callers reset or stop the old server
    // first, or it would still own the name while the new one starts.
    void start_server(std::string capabilities = "actions,body", std::vector<std::string> options = {}) {
        std::vector<std::string> args{"--record", record().string(), "--capabilities", capabilities};
        args.insert(args.end(), options.begin(), options.end());
        server = std::make_unique<BusPeer>("notification_server.py", SERVER, args);
    }
    void SetUp() override {
        start_server();
        notifier = make_linux_notifier(sound);
    }

    // JSON-lines file the server appends to, one object per Notify call.
    std::filesystem::path record() const { return temp.path() / "notify.jsonl"; }
    // The i-th Notify call the server saw.
    json notified(std::size_t i) {
        std::vector<json> lines;
        // Re-reads the whole file on each pass until it holds more than i lines; the assignment
        // inside the predicate keeps the last read. After a failed wait a null json is returned,
        // so the caller's field checks fail instead of indexing past the end.
        EXPECT_TRUE(iterate_until([&] { return (lines = read_json_lines(record())).size() > i; }));
        return lines.size() > i ? lines[i] : json();
    }

    // Returns nullptr after a failed expectation. Tests keep the returned toast in a variable
    // because a released toast no longer gets its clicks.
    std::unique_ptr<ShownToast> show(ToastRequest request) {
        auto shown = answer_of(*notifier, std::move(request));
        EXPECT_TRUE(shown) << shown.error();
        return shown ? std::move(*shown) : nullptr;
    }

    // A toast whose clicks go to clicks.
    std::unique_ptr<ShownToast> show_clickable(const std::string& title, Clicks& clicks) {
        auto request = request_for(message_toast(title));
        request.toast.on_activated = clicks.handler();
        return show(std::move(request));
    }

    // Defaults to an empty token and the default action, the one a click handler is offered under.
    void click(std::uint32_t id, const char* token = "", const char* action = "default") {
        click_notification(id, token, action);
    }

    // The notifier is declared last so it is destroyed first, before the sound player it was made
    // with and before the server; temp outlives the server that writes into it.
    TempFolder temp;
    std::unique_ptr<BusPeer> server;
    FakeSoundPlayer sound;
    std::unique_ptr<Notifier> notifier;
};

TEST_F(DbusNotifierTest, ShowsTheTextsImageAndSoundOfAMessageToast) {
    // Body lines are joined with newlines while a line's own newline stays, the file URL goes out
    // unchanged as image-path, and the desktop sound becomes the sound-name hint.
    auto toast = show(request_for(message_toast("Kim & Lee", {"first", "second\nthird"}, "file:///home/u/a%20b.png")));
    auto call = notified(0);
    EXPECT_EQ(call["app_name"], "quelm");
    EXPECT_EQ(call["summary"], "Kim & Lee");
    EXPECT_EQ(call["body"], "first\nsecond\nthird");
    EXPECT_EQ(call["replaces_id"], 0);
    EXPECT_EQ(call["expire_timeout"], -1);
    // No click handler, no click action.
    EXPECT_EQ(call["actions"], json::array());
    EXPECT_EQ(call["hints"], (json{{"desktop-entry", "com.quelm.app"},
                                   {"image-path", "file:///home/u/a%20b.png"},
                                   {"sound-name", "message-new-instant"}}));
}

TEST_F(DbusNotifierTest, ASilentToastWithAClickHandlerSuppressesTheSoundAndOffersTheClick) {
    Clicks clicks;
    // The angle brackets stay raw because this server lacks body-markup; a handler adds the
    // default action with its label, and silent gives suppress-sound with no sound-name.
    auto request = request_for(download_toast("a <b>.txt"));
    request.toast.on_activated = clicks.handler();
    auto toast = show(std::move(request));
    auto call = notified(0);
    EXPECT_EQ(call["summary"], "다운로드 완료");
    EXPECT_EQ(call["body"], "a <b>.txt");
    EXPECT_EQ(call["actions"], (json{"default", "열기"}));
    EXPECT_EQ(call["hints"], (json{{"desktop-entry", "com.quelm.app"}, {"suppress-sound", true}}));
}

TEST_F(DbusNotifierTest, ARemoteAvatarIsLeftOut) {
    // Only a remote https URL is given, and the hint is absent rather than empty.
    auto toast = show(request_for(message_toast("t", {}, "https://cdn.example/a.png", true)));
    EXPECT_FALSE(notified(0)["hints"].contains("image-path"));
}

TEST_F(DbusNotifierTest, TextThatIsNotUtf8ReachesTheServerWithReplacementCharacters) {
    // Each invalid byte becomes U+FFFD: in "\xc3(" the lead byte is not followed by a continuation
    // byte, so only it is replaced and "(" is kept.
    auto toast = show(request_for(message_toast("a\xff", {"\xc3("})));
    auto call = notified(0);
    EXPECT_EQ(call["summary"], "a\xEF\xBF\xBD");
    EXPECT_EQ(call["body"], "\xEF\xBF\xBD(");
}

TEST_F(DbusNotifierTest, MegabytesOfTextAreShown) {
    // 4 << 20 is 4194304 bytes, and all of them must arrive.
    std::string big(4 << 20, 'x');
    auto toast = show(request_for(message_toast("t", {big})));
    EXPECT_EQ(notified(0)["body"].get<std::string>().size(), big.size());
}

TEST_F(DbusNotifierTest, AToastReplacesTheEarlierOneWithTheSameTagAndGroup) {
    auto tagged = [](std::optional<std::string> tag, std::optional<std::string> group) {
        auto request = request_for(message_toast("t"));
        request.toast.tag = std::move(tag);
        request.toast.group = std::move(group);
        return request;
    };
    // Trace: call 2 repeats call 0's tag and group and replaces it; call 3 has the same tag in
    // another group and replaces nothing; call 5 replaces call 4, so an empty tag still counts as
    // a tag, while calls 6 and 7 have no tag and never replace.
    std::vector<std::unique_ptr<ShownToast>> toasts;
    toasts.push_back(show(tagged("c1", "quel-msg")));
    toasts.push_back(show(tagged("c2", "quel-msg")));
    toasts.push_back(show(tagged("c1", "quel-msg")));
    toasts.push_back(show(tagged("c1", "other")));
    toasts.push_back(show(tagged("", "quel-msg")));
    toasts.push_back(show(tagged("", "quel-msg")));
    toasts.push_back(show(tagged(std::nullopt, std::nullopt)));
    toasts.push_back(show(tagged(std::nullopt, std::nullopt)));

    auto first_c1 = notified(0)["id"];
    EXPECT_EQ(notified(1)["replaces_id"], 0);
    EXPECT_EQ(notified(2)["replaces_id"], first_c1);
    EXPECT_EQ(notified(3)["replaces_id"], 0);
    EXPECT_EQ(notified(4)["replaces_id"], 0);
    EXPECT_EQ(notified(5)["replaces_id"], notified(4)["id"]);
    EXPECT_EQ(notified(6)["replaces_id"], 0);
    EXPECT_EQ(notified(7)["replaces_id"], 0);
}

TEST_F(DbusNotifierTest, AClickReachesTheHandlerWithItsActivationToken) {
    Clicks first, second;
    auto toast_one = show_clickable("one", first);
    auto toast_two = show_clickable("two", second);
    // The server assigns the ids, read back from the record.
    std::uint32_t id_one = notified(0)["id"], id_two = notified(1)["id"];

    click(id_two, "token-2");
    ASSERT_TRUE(iterate_until([&] { return second.tokens.size() == 1; }));
    EXPECT_EQ(second.tokens[0], "token-2");
    // A click without a token, and another action than the default one.
    click(id_one, "", "dismiss");
    // The dismiss click before it must not reach the handler; only this default click adds a
    // token.
    click(id_one);
    ASSERT_TRUE(iterate_until([&] { return first.tokens.size() == 1; }));
    EXPECT_EQ(first.tokens[0], "");
    // The token is used once.
    click(id_two);
    ASSERT_TRUE(iterate_until([&] { return second.tokens.size() == 2; }));
    EXPECT_EQ(second.tokens[1], "");
    EXPECT_EQ(first.tokens.size(), 1u);
}

TEST_F(DbusNotifierTest, AReleasedToastNoLongerReactsToItsClick) {
    Clicks released, kept;
    auto toast_one = show_clickable("one", released);
    auto toast_two = show_clickable("two", kept);
    // Releasing only the first toast; the second shows that clicks still flow.
    toast_one.reset();

    click(notified(0)["id"], "t");
    click(notified(1)["id"], "t");
    ASSERT_TRUE(iterate_until([&] { return kept.tokens.size() == 1; }));
    // Extra time after the kept click arrives, so a late delivery to the released handler would
    // show up.
    iterate_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(released.tokens.empty());
}

TEST_F(DbusNotifierTest, SignalsFromAnyOtherConnectionAreIgnored) {
    Clicks spoofed, real;
    auto toast_one = show_clickable("one", spoofed);
    auto toast_two = show_clickable("two", real);
    std::uint32_t id_one = notified(0)["id"];

    // To everyone and straight to the client, from a connection that does
    // not own the server's name.
    call_notification_server("Spoof", g_variant_new("(us)", id_one, g_dbus_connection_get_unique_name(session_bus())));
    // The real click is the marker: once it has arrived, and 300 ms more have passed, the spoofed
    // signals have had time to be handled too.
    click(notified(1)["id"], "real");
    ASSERT_TRUE(iterate_until([&] { return real.tokens.size() == 1; }));
    iterate_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(spoofed.tokens.empty());
    // Nor does a spoofed token stick to a later real click.
    click(id_one);
    ASSERT_TRUE(iterate_until([&] { return spoofed.tokens.size() == 1; }));
    EXPECT_EQ(spoofed.tokens[0], "");
}

TEST_F(DbusNotifierTest, AServerThatRestartsCannotClickTheOldToasts) {
    Clicks old_clicks;
    auto request = request_for(message_toast("one"));
    request.toast.on_activated = old_clicks.handler();
    request.toast.tag = "c1";
    auto old_toast = show(std::move(request));
    std::uint32_t old_id = notified(0)["id"];

    // The record is removed so that notified(0) means the new server's first call.
    server->stop();
    std::filesystem::remove(record());
    start_server();
    // Lets the main loop run while the new server takes the name.
    iterate_for(std::chrono::milliseconds(200));

    // The new server numbers from 1 again: its ids are not the old toasts'.
    click(old_id);
    iterate_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(old_clicks.tokens.empty());
    // Nor has the old tag anything left to replace.
    request = request_for(message_toast("two"));
    request.toast.tag = "c1";
    auto new_toast = show(std::move(request));
    EXPECT_EQ(notified(0)["replaces_id"], 0);
}

TEST_F(DbusNotifierTest, AMarkupServerGetsTheBodyEscaped) {
    server.reset();
    // body-markup is what makes the notifier escape bodies.
    start_server("actions,body,body-markup");
    notifier = make_linux_notifier(sound);
    // The first toast goes out with the question of what the server can do,
    // before its answer: as plain text, which every server shows.
    auto first = show(request_for(message_toast("<b>", {"<i>x</i> & y"})));
    auto second = show(request_for(message_toast("<b>", {"<i>x</i> & y"})));
    EXPECT_EQ(notified(0)["body"], "<i>x</i> & y");
    // The second body is escaped as markup, with &lt;, &gt; and &amp;, while the summary is sent
    // as it was given.
    auto call = notified(1);
    EXPECT_EQ(call["summary"], "<b>");
    EXPECT_EQ(call["body"], "&lt;i&gt;x&lt;/i&gt; &amp; y");
}

TEST_F(DbusNotifierTest, TheClientPlaysTheSoundOnlyWhereTheServerPlaysNone) {
    struct Case {
        const char* capabilities;
        bool silent;
        // How many times the client plays the sound for each toast once the server's capabilities
        // are known.
        int plays;
    };
    for (const Case& c : {Case{"actions,body", false, 1}, Case{"actions,body,sound", false, 0},
                          Case{"actions,body", true, 0}, Case{"actions,body,sound", true, 0}}) {
        SCOPED_TRACE(std::string(c.capabilities) + (c.silent ? ", silent" : ", with sound"));
        // The old notifier goes first, then the server, so a fresh pair starts from an empty
        // record.
        notifier.reset();
        server.reset();
        std::filesystem::remove(record());
        start_server(c.capabilities);
        FakeSoundPlayer player;
        notifier = make_linux_notifier(player);
        // Before the server has said what it can do, the client plays the sound itself.
        auto first = show(request_for(message_toast("one", {}, std::nullopt, c.silent)));
        EXPECT_EQ(player.plays, c.silent ? 0 : 1);
        auto second = show(request_for(message_toast("two", {}, std::nullopt, c.silent)));
        auto third = show(request_for(message_toast("three", {}, std::nullopt, c.silent)));
        // Trace: without the sound capability and not silent, 1 + 2 * 1 = 3 plays; with it, 1 + 0
        // = 1; a silent toast always gives 0.
        EXPECT_EQ(player.plays, (c.silent ? 0 : 1) + 2 * c.plays);
        // The server's hint is there either way, for servers that read it.
        EXPECT_EQ(notified(0)["hints"].contains("sound-name"), !c.silent);
        // The player is local to this pass, so the notifier made with it is destroyed before the
        // pass ends.
        notifier.reset();
    }
}

TEST_F(DbusNotifierTest, ADownloadToastNeverPlaysASoundOfItsOwn) {
    auto toast = show(request_for(download_toast("a.txt")));
    // Waits until the call has reached the server, so a sound played while showing would already
    // be counted.
    notified(0);
    EXPECT_EQ(sound.plays, 0);
}

TEST_F(DbusNotifierTest, ShowsTheRecordItIsGivenWithoutReadingTheXml) {
    ToastRequest request;
    request.app_id = "com.quelm.app";
    request.app_name = "quelm";
    // Markup that the notifier must ignore; only the record fields are shown.
    request.xml = "<toast><visual><binding><text>not this</text>";
    request.toast.title = "Kim";
    request.toast.body_lines = {"a", "b"};
    request.toast.image_url = "file:///a.png";
    auto toast = show(std::move(request));
    auto call = notified(0);
    EXPECT_EQ(call["summary"], "Kim");
    EXPECT_EQ(call["body"], "a\nb");
    EXPECT_EQ(call["hints"], (json{{"desktop-entry", "com.quelm.app"}, {"image-path", "file:///a.png"}}));
}

TEST_F(DbusNotifierTest, EveryToastNamesTheClientsIcon) {
    TempFolder data;
    ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
    // GLib reads the variable once a process; ctest runs each test in its own.
    if (data.path() != g_get_user_data_dir()) GTEST_SKIP() << "the data folder was settled earlier in this process";

    // Until start-up has installed the icon: the desktop entry's themed name.
    auto before = show(request_for(download_toast("a.txt")));
    EXPECT_EQ(notified(0)["app_icon"], "com.quelm.app");

    auto icon = install_app_theme_icon("com.quelm.app", "\x89PNG\r\n\x1a\n");
    ASSERT_TRUE(icon) << icon.error();
    auto avatar = show(request_for(message_toast("t", {}, "file:///home/u/a.png")));
    auto plain = show(request_for(message_toast("t")));
    // Calls 1 and 2, with and without an avatar, both name the installed icon's path, and the file
    // exists.
    for (std::size_t i : {1u, 2u}) {
        std::filesystem::path named = notified(i)["app_icon"].get<std::string>();
        EXPECT_EQ(named, *icon);
        EXPECT_TRUE(std::filesystem::is_regular_file(named));
    }
    // The avatar stays the notification's image.
    EXPECT_EQ(notified(1)["hints"]["image-path"], "file:///home/u/a.png");
}

TEST_F(DbusNotifierTest, ToastsWithOneTagSentAtOnceStillReplaceOneAnother) {
    std::vector<std::optional<Result<std::unique_ptr<ShownToast>>>> answers(3);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        auto request = request_for(message_toast("m" + std::to_string(i)));
        request.toast.tag = "c1";
        request.toast.group = "quel-msg";
        // All three are sent without waiting for an answer.
        notifier->show(std::move(request), [&answers, i](auto shown) { answers[i] = std::move(shown); });
    }
    ASSERT_TRUE(iterate_until([&] { return std::ranges::all_of(answers, [](auto& a) { return a.has_value(); }); }));
    auto first = notified(0)["id"];
    // Both later calls replace the first id, so they went out only after that id was known; the
    // last summary shows they kept their order.
    EXPECT_EQ(notified(1)["replaces_id"], first);
    EXPECT_EQ(notified(2)["replaces_id"], first);
    EXPECT_EQ(notified(2)["summary"], "m2");
}

TEST_F(DbusNotifierTest, ToastsToASlowServerNeitherHoldTheMainLoopNorGetLost) {
    notifier.reset();
    server.reset();
    // The server holds back every reply, so answers arrive only after that delay.
    start_server("actions,body", {"--delay", "10"});
    notifier = make_linux_notifier(sound);

    constexpr std::size_t COUNT = 3;
    std::vector<std::optional<Result<std::unique_ptr<ShownToast>>>> answers(COUNT);
    auto answered = [&] { return std::ranges::count_if(answers, [](auto& a) { return a.has_value(); }); };
    // Sized once and never resized, so the handlers' captured pointers stay valid.
    std::vector<Clicks> clicks(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i) {
        auto request = request_for(message_toast(std::to_string(i)));
        request.toast.on_activated = clicks[i].handler();
        notifier->show(std::move(request), [&answers, i](auto shown) { answers[i] = std::move(shown); });
    }
    // Other work on the main loop runs while the server sits on all three.
    std::optional<std::size_t> answered_when_idle_ran;
    struct Idle {
        std::function<void()> run;
    } idle{[&] { answered_when_idle_ran = answered(); }};
    g_idle_add(
        [](gpointer data) -> gboolean {
            static_cast<Idle*>(data)->run();
            return G_SOURCE_REMOVE;
        },
        &idle);
    // Pumping until the third call is recorded also runs the idle source; zero answers then means
    // the loop kept running while the server sat on all three.
    notified(COUNT - 1);
    ASSERT_TRUE(answered_when_idle_ran);
    EXPECT_EQ(*answered_when_idle_ran, 0u);

    ASSERT_TRUE(iterate_until([&] { return answered() == COUNT; }, std::chrono::seconds(60)));
    for (std::size_t i = 0; i < COUNT; ++i) {
        ASSERT_TRUE(*answers[i]) << answers[i]->error();
        auto call = notified(i);
        click(call["id"], "token");
        // The summary holds the toast's index, so each click is matched to its own handler however
        // the calls were recorded.
        std::size_t toast = std::stoul(call["summary"].get<std::string>());
        ASSERT_TRUE(iterate_until([&] { return clicks[toast].tokens.size() == 1; }));
    }
}

TEST(DbusNotifierWithoutServer, TheErrorSaysThatNoNotificationServiceRuns) {
    // No fixture here, so nothing may own the name; the error comes from the bus, with a hex code
    // appended.
    ASSERT_FALSE(name_has_owner(SERVER));
    FakeSoundPlayer sound;
    auto notifier = make_linux_notifier(sound);
    auto shown = answer_of(*notifier, request_for(message_toast("t")));
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(),
              "The name org.freedesktop.Notifications was not provided by any .service files (0x80DB0002)");
}

TEST(DbusNotifierWithoutBus, TheErrorSaysWhyThereIsNoBus) {
    // In a fresh process: the session bus, once connected, stays for the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The error must end in " (0x80A1" plus four characters and ")": 13 characters in all, the
    // first 8 of which are compared; the child's stderr must mention transport.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            FakeSoundPlayer sound;
            auto shown = answer_of(*make_linux_notifier(sound), request_for(message_toast("t")));
            // A GIO error: "reason (0x80A1XXXX)".
            bool readable = !shown && shown.error().size() > 13 &&
                            shown.error().substr(shown.error().size() - 13, 8) == " (0x80A1" &&
                            shown.error().ends_with(")");
            if (!shown) std::fprintf(stderr, "%s\n", shown.error().c_str());
            std::_Exit(readable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "transport");
}

}  // namespace
}  // namespace quelm::testing
