// A page's web notifications through the real notifier, shown and clicked
// by the stand-in notification server.
#include "linux/web_view/web_notifications.h"

#include <gtest/gtest.h>

#include "integration/linux/bus_peer.h"
#include "integration/linux/gtk_test_window.h"
#include "integration/linux/notification_server_control.h"
#include "linux/notifications/dbus_notifier.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_sound_player.h"
#include "support/fakes/fake_window.h"
#include "support/temp_folder.h"

namespace quelm::testing {
namespace {

using linux_shell::install_web_notifications;
using linux_shell::make_linux_notifier;
using nlohmann::json;
using namespace std::chrono_literals;

// The page is loaded under this origin, and the same origin is granted notification permission.
constexpr const char* PAGE_URL = "http://localhost/";

// The page may notify: how the client grants that is decided elsewhere.
void grant_notifications(WebKitWebContext* context) {
    // Handler for the context's permission signal: a one-origin allowed list and no disallowed
    // list; the list and origin are freed once the call returns.
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(PAGE_URL);
    GList* allowed = g_list_append(nullptr, origin);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
}

class WebNotificationsTest : public ::testing::Test {
protected:
    // Ports are plugged into the fake app before the notifications are installed on the view, the
    // permission handler is connected before a view is made from the context, and the test waits
    // up to 30 seconds for the page to finish loading.
    void SetUp() override {
        ASSERT_TRUE(ensure_gtk());
        app->notifier_port = notifier.get();
        app->sound_port = &sound;
        app->windows["main"] = window;
        m_context = webkit_web_context_new();
        g_signal_connect(m_context, "initialize-notification-permissions", G_CALLBACK(grant_notifications), nullptr);
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, nullptr));
        gtk_container_add(GTK_CONTAINER(m_window.get()), GTK_WIDGET(m_view));
        gtk_widget_show(GTK_WIDGET(m_view));
        install_web_notifications(m_view, app);
        // The page's notify(title, tag) helper sets onclick to rewrite document.title, so a click
        // is observed through the view title.
        webkit_web_view_load_html(m_view,
                                  "<script>function notify(title, tag) {"
                                  "  const n = new Notification(title, {body: 'hi <b>there</b>\\nsecond', tag});"
                                  "  n.onclick = () => { document.title = 'clicked ' + title; };"
                                  "}</script><p>page</p>",
                                  PAGE_URL);
        ASSERT_TRUE(iterate_until([&] { return !webkit_web_view_is_loading(m_view); }, 30s));
    }
    void TearDown() override { g_object_unref(m_context); }

    // No completion callback is passed, so script errors are not reported here.
    void run(const std::string& script) {
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Re-reads the whole JSON-lines record on each poll until it holds at least count lines; on
    // timeout it records a failure and returns what it read.
    std::vector<json> notified(std::size_t count) {
        std::vector<json> lines;
        EXPECT_TRUE(iterate_until([&] { return (lines = read_json_lines(record())).size() >= count; }, 30s));
        return lines;
    }
    std::string title() const {
        const gchar* text = webkit_web_view_get_title(m_view);
        // A view with no title yet reads as an empty string.
        return text ? text : "";
    }

    std::filesystem::path record() const { return temp.path() / "notify.jsonl"; }

    // Members initialise in declaration order, and server's arguments call record(), which needs
    // temp to exist already.
    TempFolder temp;
    BusPeer server{"notification_server.py", "org.freedesktop.Notifications", {"--record", record().string()}};
    FakeSoundPlayer sound;
    std::unique_ptr<Notifier> notifier = make_linux_notifier(sound);
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>("main");
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    TestWindow m_window{400, 300};
    WebKitWebContext* m_context = nullptr;
    WebKitWebView* m_view = nullptr;
};

TEST_F(WebNotificationsTest, APageNotificationIsShownAsTheClientsToastAndItsClickFiresOnclick) {
    run("notify('Kim', 'chat-1')");
    auto first = notified(1)[0];
    EXPECT_EQ(first["app_name"], "quelm");
    EXPECT_EQ(first["summary"], "Kim");
    // The body reaches the server unchanged, markup and newline included.
    EXPECT_EQ(first["body"], "hi <b>there</b>\nsecond");
    EXPECT_EQ(first["actions"], (json{"default", "열기"}));
    EXPECT_EQ(first["hints"]["desktop-entry"], "com.quelm.app");
    EXPECT_FALSE(first["app_icon"].get<std::string>().empty());

    // The same tag replaces it; another tag does not.
    run("notify('Lee', 'chat-1'); notify('Park', 'chat-2')");
    auto lines = notified(3);
    // The same tag reuses the first notification's id; a new tag sends 0, meaning no replacement.
    EXPECT_EQ(lines[1]["replaces_id"], first["id"]);
    EXPECT_EQ(lines[2]["replaces_id"], 0);

    // The click comes back from the server with an activation token; the resulting work waits in
    // the fake app's queue, so run_posted is pumped inside the wait.
    click_notification(lines[2]["id"], "token-3");
    ASSERT_TRUE(iterate_until(
        [&] {
            app->run_posted();
            return title() == "clicked Park";
        },
        30s));
    // The click also brings the "main" window forward in this order, handing the token to focus.
    EXPECT_EQ(window->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_EQ(window->last_token, "token-3");
}

TEST_F(WebNotificationsTest, AClickOnANotificationThePageClosedFiresNothing) {
    // The closed notification's onclick sets a flag; "both clicked" below would show that it ran.
    run("window.gone = new Notification('Gone'); gone.onclick = () => { window.goneClicked = true; };");
    auto gone = notified(1)[0];
    run("gone.close(); document.title = 'closed'");
    ASSERT_TRUE(iterate_until([&] { return title() == "closed"; }, 30s));
    run("const open = new Notification('Open');"
        "open.onclick = () => { document.title = window.goneClicked ? 'both clicked' : 'clicked Open'; };");
    auto open = notified(2)[1];
    // The server's signals come in order: the closed one's click is heard first.
    click_notification(gone["id"], "");
    click_notification(open["id"], "");
    ASSERT_TRUE(iterate_until(
        [&] {
            app->run_posted();
            return title() != "closed";
        },
        30s));
    // Open's click changes the title only after the earlier click was handled, so "clicked Open"
    // proves the closed one fired nothing.
    EXPECT_EQ(title(), "clicked Open");
}

}  // namespace
}  // namespace quelm::testing
