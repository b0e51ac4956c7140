// Desktop notifications through org.freedesktop.Notifications on the session
// bus. The toast's record is shown as one notification (its XML is not read);
// a click comes back as ActionInvoked(id, "default"), preceded by
// ActivationToken(id, token) when the server has a token for us. Where GNOME's
// notifications for applications are on the bus, toasts go there instead
// (GtkAppNotifier). Every call after start-up is asynchronous.
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "base/utf8.h"
#include "linux/glib_holders.h"
#include "linux/notifications/bus_toast.h"
#include "linux/notifications/dbus_notifier.h"
#include "linux/notifications/gtk_app_notifier.h"
#include "linux/notifications/notify_parameters.h"
#include "linux/x11_startup_id.h"
#include "ports/sound_player.h"
#include "shell/app_notification_fields.h"

namespace quelm::linux_shell {

namespace {

constexpr const char* SERVER_NAME = "org.freedesktop.Notifications";
constexpr const char* SERVER_PATH = "/org/freedesktop/Notifications";
constexpr const char* SERVER_INTERFACE = "org.freedesktop.Notifications";
constexpr const char* DEFAULT_ACTION = "default";

// What the server says it can do (GetCapabilities). Until it has answered, a
// toast goes out in the form every server shows right: plain text, with the
// client playing the sound itself.
struct ServerCapabilities {
    bool body_markup = false;
    bool sound = false;
};

// Toasts with the same tag and group replace one another.
using ReplaceKey = std::pair<std::string, std::string>;

struct PendingShow {
    ToastRequest request;
    ShowToastDone done;
};

// Shared by the notifier and its bus callbacks, which may outlive it. Only
// the main thread touches it.
struct NotifierState {
    // The server went away or another one took its name: its ids mean
    // nothing any more, and may soon name other applications' notifications.
    void forget_server() {
        clickable.clear();
        tokens.clear();
        replaced.clear();
        capabilities.reset();
        capabilities_asked = false;
        ++generation;
    }

    GPtr<GDBusConnection> connection;
    std::string connect_error;
    // The notifier's, which outlives it; used only while the notifier lives.
    SoundPlayer* sound = nullptr;
    // Cancelled when the notifier goes: its calls' answers are then dropped.
    GPtr<GCancellable> cancellable = adopt(g_cancellable_new());

    // The unique name of the server that owns SERVER_NAME; only its signals count.
    std::string owner;
    // Counts the servers forgotten: an answer from an earlier one is not the current one's.
    std::uint64_t generation = 0;
    std::optional<ServerCapabilities> capabilities;
    bool capabilities_asked = false;
    // The icon file, once the client has installed it.
    std::string installed_icon;
    std::map<std::uint32_t, std::weak_ptr<ToastClickTarget>> clickable;
    std::map<std::uint32_t, std::string> tokens;
    std::map<ReplaceKey, std::uint32_t> replaced;
    // A key here has a Notify on its way; the toasts behind it wait for its
    // id, which they replace.
    std::map<ReplaceKey, std::deque<PendingShow>> waiting;

    // The notifier's other route; used only while the notifier lives.
    GtkAppNotifier* app_notifier = nullptr;
};

using StatePtr = std::shared_ptr<NotifierState>;

StatePtr& state_of(gpointer user_data) { return CallbackData<StatePtr>::of(user_data); }

void on_server_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                      GVariant* parameters, gpointer user_data) {
    try {
        auto& state = state_of(user_data);
        // Anyone on the bus can send a signal that looks like the server's,
        // even straight to us: only the name's owner is heard.
        if (!sender || state->owner.empty() || state->owner != sender) return;
        std::shared_ptr<ToastClickTarget> target;
        std::string token;
        std::string_view name = member;
        if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id;
            const gchar* value;
            g_variant_get(parameters, "(u&s)", &id, &value);
            if (state->clickable.contains(id)) state->tokens[id] = value;
        } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id;
            const gchar* action;
            g_variant_get(parameters, "(u&s)", &id, &action);
            if (std::string_view(action) != DEFAULT_ACTION) return;
            if (auto it = state->clickable.find(id); it != state->clickable.end()) target = it->second.lock();
            if (auto it = state->tokens.find(id); it != state->tokens.end()) {
                token = std::move(it->second);
                state->tokens.erase(it);
            }
        } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id, reason;
            g_variant_get(parameters, "(uu)", &id, &reason);
            state->tokens.erase(id);
        }
        if (!target || !target->on_activated) return;
        // Servers on X11 (dunst, xfce4-notifyd) send no token, and the user's
        // click went to them, not to us: it happened just now.
        if (token.empty()) token = x11_startup_id_now();
        target->on_activated(token);
    } catch (const std::exception& error) {
        g_warning("notification click: %s", error.what());
    }
}

void on_server_appeared(GDBusConnection*, const gchar*, const gchar* name_owner, gpointer user_data) {
    auto& state = state_of(user_data);
    if (!state->owner.empty() && state->owner != name_owner) state->forget_server();
    state->owner = name_owner;
}

void on_server_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
    auto& state = state_of(user_data);
    if (!state->owner.empty()) state->forget_server();
    state->owner.clear();
}

// The client's icon as its desktop entry names it: the PNG that start-up
// installs into the user's icon theme once it is there (servers that do not
// search that theme still find a path), else its themed name. Until the
// file is found this is one stat of a local file a toast.
std::string app_icon(NotifierState& state, const std::string& app_id) {
    if (!state.installed_icon.empty()) return state.installed_icon;
    auto path = std::filesystem::path(g_get_user_data_dir()) / "icons" / "hicolor" / "256x256" / "apps" /
                (app_id + ".png");
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return app_id;
    state.installed_icon = utf8_lossy(path.string());
    return state.installed_icon;
}

// An async call's reply, or null with `error` set.
GVariantPtr finish_call(GObject* source, GAsyncResult* result, GErrorPtr& error) {
    return adopt_variant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_param(error)));
}

struct CapabilitiesCall {
    StatePtr state;
    std::uint64_t generation;
};

void on_capabilities_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto call = CallbackData<CapabilitiesCall>::take(data);
    GErrorPtr error;
    GVariantPtr reply = finish_call(source, result, error);
    NotifierState& state = *call->state;
    if (g_cancellable_is_cancelled(state.cancellable.get()) || call->generation != state.generation) return;
    if (!reply) {
        // Asked again with the next toast.
        state.capabilities_asked = false;
        return;
    }
    ServerCapabilities found;
    GVariantPtr capabilities = adopt_variant(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0, count = g_variant_n_children(capabilities.get()); i < count; ++i) {
        const gchar* capability;
        g_variant_get_child(capabilities.get(), i, "&s", &capability);
        std::string_view name = capability;
        if (name == "body-markup") found.body_markup = true;
        if (name == "sound") found.sound = true;
    }
    state.capabilities = found;
}

// Asked once a server, before its first toast; the server answers in order,
// so the answer is in before that toast's.
void ask_capabilities(const StatePtr& state) {
    if (state->capabilities || state->capabilities_asked) return;
    state->capabilities_asked = true;
    g_dbus_connection_call(state->connection.get(), SERVER_NAME, SERVER_PATH, SERVER_INTERFACE, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, TOAST_CALL_TIMEOUT_MS,
                           state->cancellable.get(), on_capabilities_reply,
                           CallbackData<CapabilitiesCall>::make(CapabilitiesCall{state, state->generation}).release());
}

struct NotifyCall {
    StatePtr state;
    PendingShow pending;
    std::uint64_t generation;
    ServerCapabilities capabilities;
    std::optional<ReplaceKey> replace_key;
};

std::optional<ReplaceKey> replace_key_of(const ToastRecord& toast) {
    if (!toast.tag) return std::nullopt;
    return ReplaceKey(*toast.tag, toast.group.value_or(""));
}

void send_notify(const StatePtr& state, PendingShow pending);

// The server's answer: the toast becomes clickable, then its caller hears of it.
void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto call = CallbackData<NotifyCall>::take(data);
    GErrorPtr error;
    GVariantPtr reply = finish_call(source, result, error);
    NotifierState& state = *call->state;
    if (g_cancellable_is_cancelled(state.cancellable.get())) return;

    // The next toast with this key replaces the one just answered.
    std::optional<PendingShow> next;
    if (call->replace_key) {
        auto waiting = state.waiting.find(*call->replace_key);
        if (waiting->second.empty()) {
            state.waiting.erase(waiting);
        } else {
            next = std::move(waiting->second.front());
            waiting->second.pop_front();
        }
    }

    ToastRecord& toast = call->pending.request.toast;
    Result<std::unique_ptr<ShownToast>> shown = std::unexpected(std::string());
    if (reply) {
        guint32 id;
        g_variant_get(reply.get(), "(u)", &id);
        // A server that plays no sounds ignores the sound hint: the sound is ours to play.
        if (wants_default_sound(toast) && !call->capabilities.sound) state.sound->play_notification_sound();
        std::shared_ptr<ToastClickTarget> target = take_click_target(toast);
        // A server that went away meanwhile showed it, but its id means nothing now.
        if (call->generation == state.generation) {
            std::erase_if(state.clickable, [](const auto& entry) { return entry.second.expired(); });
            std::erase_if(state.tokens, [&](const auto& entry) { return !state.clickable.contains(entry.first); });
            state.tokens.erase(id);
            if (target)
                state.clickable[id] = target;
            else
                state.clickable.erase(id);
            if (call->replace_key) state.replaced[*call->replace_key] = id;
        }
        shown = shown_toast(std::move(target));
    } else {
        shown = std::unexpected(gerror_text(error.get()));
    }
    if (next) send_notify(call->state, std::move(*next));
    answer_show(call->pending.done, std::move(shown));
}
void send_notify(const StatePtr& state, PendingShow pending) {
    ask_capabilities(state);
    ToastRequest& request = pending.request;
    ToastRecord& toast = request.toast;
    auto replace_key = replace_key_of(toast);
    guint32 replaces_id = 0;
    if (replace_key)
        if (auto it = state->replaced.find(*replace_key); it != state->replaced.end()) replaces_id = it->second;

    ServerCapabilities capabilities = state->capabilities.value_or(ServerCapabilities{});
    GVariant* parameters = notify_parameters(request, replaces_id, app_icon(*state, utf8_lossy(request.app_id)),
                                             capabilities.body_markup);
    auto call = CallbackData<NotifyCall>::make(
        NotifyCall{state, std::move(pending), state->generation, capabilities, std::move(replace_key)});
    g_dbus_connection_call(state->connection.get(), SERVER_NAME, SERVER_PATH, SERVER_INTERFACE, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, TOAST_CALL_TIMEOUT_MS,
                           state->cancellable.get(), on_notify_reply, call.release());
}

struct PostedShow {
    StatePtr state;
    PendingShow pending;
};

// To the freedesktop server, after the toast it replaces has its id.
void show_on_server(const StatePtr& state, PendingShow pending) {
    if (auto key = replace_key_of(pending.request.toast)) {
        auto [waiting, first] = state->waiting.try_emplace(*key);
        if (!first) {
            waiting->second.push_back(std::move(pending));
            return;
        }
    }
    send_notify(state, std::move(pending));
}

// On the main thread, where every answer comes too.
gboolean start_show(gpointer data) {
    auto& posted = CallbackData<PostedShow>::of(data);
    const StatePtr& state = posted.state;
    if (g_cancellable_is_cancelled(state->cancellable.get())) return G_SOURCE_REMOVE;
    if (!state->connection) {
        posted.pending.done(std::unexpected(state->connect_error));
        return G_SOURCE_REMOVE;
    }
    GtkAppNotifier& app_notifier = *state->app_notifier;
    if (toast_route(app_notifier.service_present(), app_notifier.app_on_bus()) == ToastRoute::app_notifications)
        app_notifier.show(std::move(posted.pending.request), std::move(posted.pending.done));
    else
        show_on_server(state, std::move(posted.pending));
    return G_SOURCE_REMOVE;
}

class DbusNotifier final : public Notifier {
public:
    explicit DbusNotifier(SoundPlayer& sound) : m_state(std::make_shared<NotifierState>()) {
        m_state->sound = &sound;
        GErrorPtr error;
        // start-up: may wait (the notifier is made before the main loop runs)
        m_state->connection = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_param(error)));
        if (!m_state->connection) {
            m_state->connect_error = gerror_text(error.get());
            return;
        }
        // Subscribed on the default main context, which the main loop runs.
        GDBusConnection* connection = m_state->connection.get();
        m_signal_id = g_dbus_connection_signal_subscribe(connection, nullptr, SERVER_INTERFACE, nullptr, SERVER_PATH,
                                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal,
                                                         CallbackData<StatePtr>::make(m_state).release(),
                                                         CallbackData<StatePtr>::destroy);
        m_watch_id = g_bus_watch_name_on_connection(connection, SERVER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    on_server_appeared, on_server_vanished,
                                                    CallbackData<StatePtr>::make(m_state).release(),
                                                    CallbackData<StatePtr>::destroy);
        // A toast GNOME refuses goes to the freedesktop server.
        m_app_notifier = std::make_unique<GtkAppNotifier>(
            connection, sound, [state = m_state](ToastRequest request, ShowToastDone done) {
                show_on_server(state, PendingShow{std::move(request), std::move(done)});
            });
        m_state->app_notifier = m_app_notifier.get();
    }

    ~DbusNotifier() override {
        g_cancellable_cancel(m_state->cancellable.get());
        if (!m_state->connection) return;
        g_dbus_connection_signal_unsubscribe(m_state->connection.get(), m_signal_id);
        g_bus_unwatch_name(m_watch_id);
        m_state->app_notifier = nullptr;
        m_app_notifier.reset();
    }

    void show(ToastRequest request, ShowToastDone done) override {
        // Started on the main thread, whichever thread asks: the state and
        // the answers live there.
        auto posted = CallbackData<PostedShow>::make(PostedShow{m_state, PendingShow{std::move(request), std::move(done)}});
        g_idle_add_full(G_PRIORITY_DEFAULT, start_show, posted.release(), CallbackData<PostedShow>::destroy);
    }

private:
    StatePtr m_state;
    guint m_signal_id = 0;
    guint m_watch_id = 0;
    std::unique_ptr<GtkAppNotifier> m_app_notifier;
};

}  // namespace

std::unique_ptr<Notifier> make_linux_notifier(SoundPlayer& sound) { return std::make_unique<DbusNotifier>(sound); }

}  // namespace quelm::linux_shell
