// Toasts through GNOME's notifications for applications, with a stand-in for
// GNOME Shell on a connection of its own: it takes the notification and
// clicks it by activating the client's action, as the shell does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/linux/bus_peer.h"
#include "linux/glib_holders.h"
#include "linux/notifications/app_notifications.h"
#include "linux/notifications/gtk_app_notifier.h"
#include "support/fakes/fake_sound_player.h"

namespace quelm::testing {
namespace {

using linux_shell::adopt;
using linux_shell::adopt_variant;
using linux_shell::GPtr;
using linux_shell::GtkAppNotifier;
using linux_shell::GVariantPtr;

// GApplication derives its object path from this id, which SetUp checks against APP_PATH.
constexpr const char* APP_ID = "com.quelm.test.toastclick";
constexpr const char* APP_PATH = "/com/quelm/test/toastclick";

// Introspection for the part of org.gtk.Notifications the shell serves: AddNotification takes the
// app id, the notification id and its properties, and RemoveNotification takes the two ids.
constexpr const char* NOTIFICATIONS_XML = R"(<node>
  <interface name="org.gtk.Notifications">
    <method name="AddNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// A connection of its own to the test bus, as another program has.
GPtr<GDBusConnection> new_connection() {
    // Opens a fresh authenticated bus connection to the session bus address; it gets its own
    // unique name, distinct from session_bus().
    linux_shell::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

// Calls ActivateAction("toast-clicked", [toast_id], platform data) at `path`
// of the client and waits for the answer, whatever it is.
void activate_toast_click(GDBusConnection* from, const char* path, const std::string& toast_id,
                          const char* token) {
    // Parameters are an av holding the toast id; the platform data carries the activation token,
    // as the shell sends it.
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameters, "v", g_variant_new_string(toast_id.c_str()));
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&platform_data, "{sv}", "activation-token", g_variant_new_string(token));
    bool answered = false;
    // Addressed to session_bus()'s unique name, where the application is registered, so the call
    // reaches this process's own GApplication.
    g_dbus_connection_call(
        from, g_dbus_connection_get_unique_name(session_bus()), path, "org.freedesktop.Application",
        "ActivateAction",
        g_variant_new("(sava{sv})", linux_shell::TOAST_CLICKED_ACTION, &parameters, &platform_data), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
            // The reply or error is dropped; only the fact that an answer arrived matters.
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply) g_variant_unref(reply);
            *static_cast<bool*>(done) = true;
        },
        &answered);
    // The call is asynchronous and the main loop is iterated, because the application answers from
    // this thread's main context.
    ASSERT_TRUE(iterate_until([&] { return answered; }));
}

// GNOME Shell's part: owns org.gtk.Notifications and keeps the ids of the
// notifications it was given.
class ShellStandIn {
public:
    ShellStandIn() {
        m_info = adopt_node(g_dbus_node_info_new_for_xml(NOTIFICATIONS_XML, nullptr));
        static const GDBusInterfaceVTable vtable{&ShellStandIn::on_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so calls that arrive once the
        // name is owned find it.
        m_object_id = g_dbus_connection_register_object(connection.get(), linux_shell::APP_NOTIFICATIONS_PATH,
                                                        m_info->interfaces[0], &vtable, this, nullptr, nullptr);
        // Flag 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE, which asks for the name without queuing behind an
        // existing owner.
        GVariantPtr owned = adopt_variant(g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", linux_shell::APP_NOTIFICATIONS_NAME, 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
        EXPECT_TRUE(owned) << "the stand-in did not take " << linux_shell::APP_NOTIFICATIONS_NAME;
    }
    ~ShellStandIn() {
        // The object is unregistered before the connection closes, so no call reaches this
        // instance while it is being destroyed.
        g_dbus_connection_unregister_object(connection.get(), m_object_id);
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
    ShellStandIn(const ShellStandIn&) = delete;
    ShellStandIn& operator=(const ShellStandIn&) = delete;

    // Declared before m_info and initialised before the constructor body runs, so the body can
    // register on it.
    GPtr<GDBusConnection> connection = new_connection();
    // Notification ids in the order AddNotification delivered them.
    std::vector<std::string> added;

private:
    struct NodeInfoUnref {
        void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
    };
    static std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> adopt_node(GDBusNodeInfo* info) {
        return std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>(info);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // Only AddNotification is recorded; both methods get an empty reply.
        if (std::string_view(method) == "AddNotification") {
            const gchar* id = nullptr;
            // Child 1 of (ssa{sv}) is the notification id; &s borrows the string, and push_back
            // copies it.
            g_variant_get_child(parameters, 1, "&s", &id);
            static_cast<ShellStandIn*>(data)->added.push_back(id);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> m_info;
    guint m_object_id = 0;
};

class AppToastClickTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell's connection must exist before the app and notifier look for the notifications
        // service.
        ASSERT_TRUE(shell.connection);
        ASSERT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, nullptr));
        g_application_set_default(G_APPLICATION(app.get()));
        // ActivateAction calls from the shell are sent to this path, so the app must be registered
        // exactly there.
        ASSERT_STREQ(g_application_get_dbus_object_path(G_APPLICATION(app.get())), APP_PATH);
        // The third argument answers any request handed to it with the error refused.
        notifier = std::make_unique<GtkAppNotifier>(session_bus(), sound, [](ToastRequest, ShowToastDone done) {
            done(std::unexpected(std::string("refused")));
        });
        ASSERT_TRUE(notifier->app_on_bus());
        // Waits until the notifier sees the shell's name on the bus.
        ASSERT_TRUE(iterate_until([&] { return notifier->service_present(); }));
    }
    void TearDown() override {
        notifier.reset();
        g_application_set_default(nullptr);
    }

    // Shows a clickable toast; gives the id the shell got.
    std::string show_clickable_toast(std::unique_ptr<ShownToast>& kept) {
        ToastRequest request;
        request.app_id = APP_ID;
        request.toast.title = "Kim";
        request.toast.body_lines = {"hi"};
        // Records the token each activation carries, so a test can tell the shell's click from a
        // forged one.
        request.toast.on_activated = [this](const std::string& token) { clicks.push_back(token); };
        std::optional<Result<std::unique_ptr<ShownToast>>> shown;
        // The show callback runs from the main loop, so iterate_until has to drive it.
        notifier->show(std::move(request), [&](Result<std::unique_ptr<ShownToast>> r) { shown = std::move(r); });
        EXPECT_TRUE(iterate_until([&] { return shown.has_value(); }));
        // An empty id tells the caller that the show failed or the shell recorded nothing.
        if (!shown || !*shown || shell.added.empty()) return {};
        // The caller keeps the shown toast alive for the rest of its test.
        kept = std::move(**shown);
        return shell.added.back();
    }

    ShellStandIn shell;
    GPtr<GApplication> app = adopt(g_application_new(APP_ID, G_APPLICATION_DEFAULT_FLAGS));
    FakeSoundPlayer sound;
    std::unique_ptr<GtkAppNotifier> notifier;
    std::vector<std::string> clicks;
};

// A program calls the client's action where nothing is activated (a path
// with no object, a window's path): the shell's click that follows still
// opens the toast, once, with its own token.
TEST_F(AppToastClickTest, ACallThatActivatesNothingDoesNotTakeTheShellsClick) {
    for (const char* path : {"/elsewhere", "/com/quelm/test/toastclick/window/1"}) {
        SCOPED_TRACE(path);
        clicks.clear();
        std::unique_ptr<ShownToast> kept;
        std::string id = show_clickable_toast(kept);
        ASSERT_FALSE(id.empty()) << "the shell got no notification";
        auto other = new_connection();
        // A forged activation from another connection at a path where nothing answers, then the
        // shell's real click at APP_PATH.
        activate_toast_click(other.get(), path, id, "forged");
        activate_toast_click(shell.connection.get(), APP_PATH, id, "shell-token");
        ASSERT_TRUE(iterate_until([&] { return !clicks.empty(); }, std::chrono::seconds(5)))
            << "the shell's click was lost";
        // Exactly one click, carrying the shell's token and not the forged one.
        EXPECT_EQ(clicks, (std::vector<std::string>{"shell-token"}));
        g_dbus_connection_close_sync(other.get(), nullptr, nullptr);
    }
}

// Somebody else's activation of the action itself opens nothing, and
// neither lends nor takes the shell's later click.
TEST_F(AppToastClickTest, AnotherProgramsActivationOfTheActionOpensNothing) {
    std::unique_ptr<ShownToast> kept;
    std::string id = show_clickable_toast(kept);
    ASSERT_FALSE(id.empty());
    auto other = new_connection();
    // The other connection uses the right path, action and id, but it is not the shell's
    // connection.
    activate_toast_click(other.get(), APP_PATH, id, "forged");
    // 200 ms of main loop gives the forged activation time to reach on_activated if it were
    // accepted.
    iterate_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(clicks.empty());
    activate_toast_click(shell.connection.get(), APP_PATH, id, "shell-token");
    ASSERT_TRUE(iterate_until([&] { return !clicks.empty(); }, std::chrono::seconds(5)));
    // The shell's click after the forged one still arrives, once, with its own token.
    EXPECT_EQ(clicks, (std::vector<std::string>{"shell-token"}));
    g_dbus_connection_close_sync(other.get(), nullptr, nullptr);
}

}  // namespace
}  // namespace quelm::testing
