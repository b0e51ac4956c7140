/*
 * Tests of the shortcut capture: the keyval-to-code mapping, the line printed when there is no
 * display, and, on a real X display driven by xdotool, which presses become quelm-native-shortcut
 * events on a process-wide FakeApp and which reach the page or the window. CaptureWindow loads a
 * page that records every keydown code and reads the record back through JavaScript, using Escape
 * presses as sentinels to split it into batches. Because the hook and its app are shared by the
 * whole process, each test counts events only from the index the app had when it started.
 */
#include "linux/web_view/shortcut_capture.h"

#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include <algorithm>

#include "integration/linux/gtk_test_window.h"
#include "integration/linux/peer_process.h"
#include "linux/x11_compat.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

using linux_shell::install_shortcut_capture;
using linux_shell::shortcut_vk_code;
using namespace std::chrono_literals;
using testing::iterate_until;
using testing::run_tool;

TEST(ShortcutVkCode, MapsTheKeysOfTheShortcutsToTheirKeyboardCodes) {
    // Keypad navigation keys share the code of the keypad digit on the same key, so KP_End and
    // KP_1 both give 0x61; upper and lower case letters give the same code, and the keys listed
    // last give 0.
    struct Case {
        guint keyval;
        std::uint32_t vk;
    } cases[] = {{GDK_KEY_1, 0x31},        {GDK_KEY_9, 0x39},       {GDK_KEY_0, 0x30},         {GDK_KEY_KP_1, 0x61},
                 {GDK_KEY_KP_9, 0x69},     {GDK_KEY_KP_0, 0x60},    {GDK_KEY_KP_End, 0x61},    {GDK_KEY_KP_Down, 0x62},
                 {GDK_KEY_KP_Next, 0x63},  {GDK_KEY_KP_Left, 0x64}, {GDK_KEY_KP_Begin, 0x65},  {GDK_KEY_KP_Right, 0x66},
                 {GDK_KEY_KP_Home, 0x67},  {GDK_KEY_KP_Up, 0x68},   {GDK_KEY_KP_Prior, 0x69},  {GDK_KEY_KP_Insert, 0x60},
                 {GDK_KEY_f, 0x46},        {GDK_KEY_F, 0x46},       {GDK_KEY_a, 0x41},         {GDK_KEY_exclam, 0},
                 {GDK_KEY_numbersign, 0},  {GDK_KEY_F1, 0},         {GDK_KEY_Alt_L, 0},        {GDK_KEY_KP_Add, 0}};
    for (auto c : cases) {
        // Names the keyval in any failure message, so the failing row can be told apart.
        SCOPED_TRACE(gdk_keyval_name(c.keyval));
        EXPECT_EQ(shortcut_vk_code(c.keyval), c.vk);
    }
}

TEST(InstallShortcutCapture, WritesTheHookLineWhenThereIsNoDisplayToCatchKeysOn) {
    ::testing::internal::CaptureStderr();
    // A null display makes installation fail and print exactly this line, newline included.
    EXPECT_FALSE(install_shortcut_capture(nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[native-shortcut] Windows keyboard hook 등록 실패\n");
}

// A focused window whose page records every keydown it sees.
class CaptureWindow {
public:
    CaptureWindow() {
        m_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(m_window.get()), GTK_WIDGET(m_view));
        gtk_widget_show(GTK_WIDGET(m_view));
        // The keydown listener is registered for the capture phase on window, so every keydown
        // that reaches the document is recorded.
        webkit_web_view_load_html(m_view,
                                  "<script>window.keys = [];"
                                  "addEventListener('keydown', e => keys.push(e.code), true);</script><p>page</p>",
                                  "http://localhost/");
        iterate_until([&] { return !webkit_web_view_is_loading(m_view); }, 10s);
        // The window is synced before its X id is handed to xdotool, whose --sync waits for the
        // focus change.
        m_window.sync();
        run_tool({"xdotool", "windowfocus", "--sync", std::to_string(m_window.xid())});
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
        // Keys are sent only once GTK reports the window active, or after the default 5 s.
        iterate_until([&] { return gtk_window_is_active(m_window.get()) == TRUE; });
    }

    GtkWindow* window() const { return m_window.get(); }

    void press(const std::vector<std::string>& keys) {
        // xdotool sends each chord in turn, 20 ms apart.
        std::vector<std::string> argv = {"xdotool", "key", "--delay", "20"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        run_tool(argv);
    }

    // What the page saw since the last call, once it has seen a sentinel key (Escape).
    std::vector<std::string> page_keys() {
        // Escape marks the end of this batch; it is looked for only after the keys already
        // returned.
        press({"Escape"});
        std::vector<std::string> keys;
        std::vector<std::string>::iterator sentinel;
        iterate_until(
            [&] {
                keys = read_keys();
                // std::min keeps the search start inside the record even when m_consumed has run
                // one past its end after a call that found no sentinel.
                sentinel = std::find(keys.begin() + std::min(m_consumed, keys.size()), keys.end(), "Escape");
                return sentinel != keys.end();
            },
            5s);
        // Example: with the record KeyA, Escape, KeyB, Escape and m_consumed 2, the call returns
        // KeyB and sets m_consumed to 4.
        std::vector<std::string> fresh(keys.begin() + std::min(m_consumed, keys.size()), sentinel);
        m_consumed = static_cast<std::size_t>(sentinel - keys.begin()) + 1;
        return fresh;
    }

private:
    std::vector<std::string> read_keys() {
        std::string json;
        bool done = false;
        struct Reply {
            std::string* json;
            bool* done;
        } reply{&json, &done};
        // The reply lives on this stack frame, and the loop is pumped until the callback sets
        // done.
        webkit_web_view_evaluate_javascript(
            m_view, "JSON.stringify(keys)", -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* reply = static_cast<Reply*>(data);
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                // A failed evaluation leaves json empty, which parses as discarded and yields no
                // keys.
                if (value) {
                    gchar* text = jsc_value_to_string(value);
                    *reply->json = text;
                    g_free(text);
                    g_object_unref(value);
                }
                *reply->done = true;
            },
            &reply);
        iterate_until([&] { return done; }, 5s);
        auto parsed = nlohmann::json::parse(json, nullptr, false);
        // Anything other than an array also yields an empty list.
        return parsed.is_array() ? parsed.get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    testing::TestWindow m_window{300, 200};
    WebKitWebView* m_view = nullptr;
    std::size_t m_consumed = 0;
};

// The process has one hook and one APP_HANDLE: every test here shares them.
testing::FakeApp& hooked_app() {
    // The lambda runs only on first use in the process, so start_shortcut_hook is called once, and
    // the static shared_ptr keeps the app alive for later tests.
    static auto app = [] {
        auto app = std::make_shared<testing::FakeApp>();
        start_shortcut_hook(app);
        return app;
    }();
    return *app;
}

// The payloads sent since the app had this many events.
std::vector<std::string> shortcut_payloads(const testing::FakeApp& app, std::size_t since) {
    std::vector<std::string> payloads;
    auto events = app.events();
    for (std::size_t i = since; i < events.size(); ++i) {
        const auto& event = events[i];
        // Every event after the mark must be a shortcut event; a different name is a non-fatal
        // failure.
        EXPECT_EQ(event.name, "quelm-native-shortcut");
        payloads.push_back(event.payload.get<std::string>());
    }
    return payloads;
}

TEST(ShortcutCapture, TakesTheShortcutsBeforeThePageAndPassesEverythingElseOnce) {
    CaptureWindow window;
    ASSERT_TRUE(install_shortcut_capture(gdk_display_get_default()));

    // Runs only while the hook has not been started, which the hooked_app call below changes.
    if (!shortcut_hook_started()) {
        // Until the hook starts, the page gets every key.
        window.press({"alt+1"});
        auto before = window.page_keys();
        EXPECT_NE(std::find(before.begin(), before.end(), "Digit1"), before.end());
    }

    // Counts what the toplevel gets after the capture has looked at it.
    std::vector<guint> reached_toplevel;
    // Returning FALSE lets each key go on; the + turns the captureless lambda into the plain
    // function pointer G_CALLBACK takes.
    g_signal_connect(window.window(), "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer seen) -> gboolean {
                         static_cast<std::vector<guint>*>(seen)->push_back(gdk_keyval_to_lower(event->keyval));
                         return FALSE;
                     }),
                     &reached_toplevel);

    auto& app = hooked_app();
    std::size_t since = app.events().size();
    // Expected mapping: alt+1, alt+9, alt+KP_End, alt+shift+3 and ctrl+alt+2 give alt-1, alt-9,
    // alt-1, alt-3 and alt-2; the three Ctrl+F chords give channel-search; plain KP_End, alt+0,
    // alt+a, b and ctrl+g give nothing, eight payloads in all.
    window.press({"alt+1", "alt+9", "KP_End", "alt+KP_End", "alt+shift+3", "ctrl+alt+2", "ctrl+f", "ctrl+shift+f",
                  "ctrl+alt+f", "alt+0", "alt+a", "b", "ctrl+g"});
    auto keys = window.page_keys();

    EXPECT_EQ(shortcut_payloads(app, since), (std::vector<std::string>{"alt-1", "alt-9", "alt-1", "alt-3", "alt-2",
                                                                  "channel-search", "channel-search",
                                                                  "channel-search"}));
    auto seen = [&](const std::string& code) { return std::count(keys.begin(), keys.end(), code); };
    // Taken keys never reach the page.
    EXPECT_EQ(seen("Digit1"), 0) << ::testing::PrintToString(keys);
    EXPECT_EQ(seen("Digit9"), 0);
    EXPECT_EQ(seen("Digit3"), 0);
    EXPECT_EQ(seen("Digit2"), 0);
    EXPECT_EQ(seen("KeyF"), 0);
    // Passed keys reach it exactly once, although they come back to the window after the page.
    EXPECT_EQ(seen("Numpad1"), 1);  // plain keypad 1
    EXPECT_EQ(seen("Digit0"), 1);
    EXPECT_EQ(seen("KeyA"), 1);
    EXPECT_EQ(seen("KeyB"), 1);
    EXPECT_EQ(seen("KeyG"), 1);
    // ... and that is so although WebKit hands every key the page leaves back
    // to the toplevel: the capture saw the b twice and passed it both times.
    EXPECT_EQ(std::count(reached_toplevel.begin(), reached_toplevel.end(), GDK_KEY_b), 2);
    // No f chord reached the toplevel handler, since taken keys stop before it.
    EXPECT_EQ(std::count(reached_toplevel.begin(), reached_toplevel.end(), GDK_KEY_f), 0);
}

TEST(ShortcutCapture, HeldKeysSendOneEventPerRepeatedKeyDown) {
    CaptureWindow window;
    ASSERT_TRUE(install_shortcut_capture(gdk_display_get_default()));
    auto& app = hooked_app();
    std::size_t since = app.events().size();

    // A held key: several presses of 5 while Alt stays down, as auto-repeat does.
    run_tool({"xdotool", "keydown", "alt", "key", "--delay", "20", "5", "5", "5", "keyup", "alt"});
    auto keys = window.page_keys();
    // Each of the three presses made while Alt stays down must give its own alt-5 event, and none
    // may reach the page as Digit5.
    EXPECT_EQ(shortcut_payloads(app, since), (std::vector<std::string>{"alt-5", "alt-5", "alt-5"}));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Digit5"), 0);
}

// Any window of the process counts: the folder chooser over a client window,
// and a plain toplevel that no client code set up (a detached inspector).
TEST(ShortcutCapture, CatchesTheShortcutsInEveryWindowOfTheProcess) {
    // GTK must be ready before any window is created here.
    ASSERT_TRUE(testing::ensure_gtk());
    ASSERT_TRUE(install_shortcut_capture(gdk_display_get_default()));
    auto& app = hooked_app();

    testing::TestWindow owner;
    // A folder chooser set transient for owner, the kind of dialog that opens over a client
    // window.
    GtkWidget* chooser = gtk_file_chooser_dialog_new("Choose", owner.get(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                     "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
                                                     nullptr);
    testing::TestWindow plain;
    for (GtkWindow* window : {GTK_WINDOW(chooser), plain.get()}) {
        SCOPED_TRACE(gtk_window_get_title(window) ? gtk_window_get_title(window) : "plain");
        // Static because the callback below is a captureless lambda turned into a function
        // pointer; it is cleared for each window.
        static std::vector<guint> reached;
        reached.clear();
        gulong handler = g_signal_connect(
            window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
                reached.push_back(gdk_keyval_to_lower(event->keyval));
                return FALSE;
            }),
            nullptr);
        gtk_widget_show_all(GTK_WIDGET(window));
        gtk_window_present(window);
        iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) == TRUE; });
        // Flushes the display so the X window exists before xdotool is given its id.
        gdk_display_sync(gdk_display_get_default());
        auto xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))));
        run_tool({"xdotool", "windowfocus", "--sync", xid});
        iterate_until([&] { return gtk_window_is_active(window) == TRUE; });

        std::size_t since = app.events().size();
        run_tool({"xdotool", "key", "--delay", "20", "alt+1", "ctrl+f", "b", "alt+9"});
        // Waits for the three shortcut events and for at least one key, the b, to reach the
        // window.
        iterate_until([&] { return app.events().size() >= since + 3 && !reached.empty(); });
        EXPECT_EQ(shortcut_payloads(app, since), (std::vector<std::string>{"alt-1", "channel-search", "alt-9"}));
        // b passes exactly once, while the 1 and f of the shortcuts never reach the window.
        EXPECT_EQ(std::count(reached.begin(), reached.end(), GDK_KEY_b), 1);
        EXPECT_EQ(std::count(reached.begin(), reached.end(), GDK_KEY_1), 0);
        EXPECT_EQ(std::count(reached.begin(), reached.end(), GDK_KEY_f), 0);
        // The handler is removed and the window hidden, so the next window takes focus and this
        // one records nothing more.
        g_signal_handler_disconnect(window, handler);
        gtk_widget_hide(GTK_WIDGET(window));
    }
    gtk_widget_destroy(chooser);
}

}  // namespace
}  // namespace quelm
