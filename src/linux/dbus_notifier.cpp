// Desktop notifications through org.freedesktop.Notifications on the session
// bus. The toast's record is shown as one notification (its XML is not read);
// a click comes back as ActionInvoked(id, "default"), preceded by
// ActivationToken(id, token) when the server has a token for us.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "base/utf8.h"
#include "base/winrt_error_text.h"
#include "linux/dbus_notifier.h"
#include "linux/glib_holders.h"
#include "ports/sound_player.h"

namespace quelm::linux_shell {

namespace {

constexpr const char* SERVER_NAME = "org.freedesktop.Notifications";
constexpr const char* SERVER_PATH = "/org/freedesktop/Notifications";
constexpr const char* SERVER_INTERFACE = "org.freedesktop.Notifications";
// show_toast waits on the main thread: a hung server must not freeze the window for long.
constexpr int CALL_TIMEOUT_MS = 3000;
constexpr const char* DEFAULT_ACTION = "default";
constexpr const char* DEFAULT_ACTION_LABEL = "열기";
// The freedesktop sound name of the desktop's notification sound.
constexpr const char* DEFAULT_SOUND_NAME = "message-new-instant";

// The codes in the "(0x...)" of a failed notification's error text:
//   0x80DB0000 | code   a D-Bus error, code from GDBusError (2: no notification
//                       service on the bus, 24: timed out, 25: no such method)
//   0x80A10000 | code   a GIO error, code from GIOErrorEnum (e.g. no session bus)
//   0x80A00000 | code   an error of another GLib domain (low 16 bits)
// (0x80A30001, a toast XML that does not load, is the portable code's.)
constexpr std::uint32_t DBUS_ERROR_CODES = 0x80DB0000;
constexpr std::uint32_t GIO_ERROR_CODES = 0x80A10000;
constexpr std::uint32_t OTHER_ERROR_CODES = 0x80A00000;

std::string gerror_text(GError* error) {
    // A remote error reads "GDBus.Error:org.freedesktop...: reason"; the page wants the reason.
    g_dbus_error_strip_remote_error(error);
    auto low = static_cast<std::uint32_t>(error->code) & 0xFFFF;
    std::uint32_t base = error->domain == G_DBUS_ERROR ? DBUS_ERROR_CODES
                         : error->domain == G_IO_ERROR ? GIO_ERROR_CODES
                                                       : OTHER_ERROR_CODES;
    return winrt_error_text(error->message, base | low);
}

// For servers that read the body as markup, the text must stay text.
std::string markup_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// What the server says it can do (GetCapabilities).
struct ServerCapabilities {
    bool body_markup = false;
    bool sound = false;
};

struct ClickTarget {
    std::function<void(const std::string&)> on_activated;
};

// Shared by the notifier and its bus callbacks, which may outlive it.
struct NotifierState {
    // The server went away or another one took its name: its ids mean
    // nothing any more, and may soon name other applications' notifications.
    void forget_server() {
        clickable.clear();
        tokens.clear();
        replaced.clear();
        capabilities.reset();
    }

    GPtr<GDBusConnection> connection;
    std::string connect_error;

    std::mutex mutex;
    // The unique name of the server that owns SERVER_NAME; only its signals count.
    std::string owner;
    std::optional<ServerCapabilities> capabilities;
    std::map<std::uint32_t, std::weak_ptr<ClickTarget>> clickable;
    std::map<std::uint32_t, std::string> tokens;
    std::map<std::pair<std::string, std::string>, std::uint32_t> replaced;
};

using StatePtr = std::shared_ptr<NotifierState>;

StatePtr& state_of(gpointer user_data) { return CallbackData<StatePtr>::of(user_data); }

class DbusShownToast final : public ShownToast {
public:
    explicit DbusShownToast(std::shared_ptr<ClickTarget> target) : m_target(std::move(target)) {}

private:
    // The server's id maps to this weakly: once the toast is dropped the
    // click finds nothing.
    std::shared_ptr<ClickTarget> m_target;
};

void on_server_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                      GVariant* parameters, gpointer user_data) {
    try {
        auto& state = state_of(user_data);
        std::shared_ptr<ClickTarget> target;
        std::string token;
        {
            std::lock_guard lock(state->mutex);
            // Anyone on the bus can send a signal that looks like the
            // server's, even straight to us: only the name's owner is heard.
            if (!sender || state->owner.empty() || state->owner != sender) return;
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
        }
        if (target && target->on_activated) target->on_activated(token);
    } catch (const std::exception& error) {
        g_warning("notification click: %s", error.what());
    }
}

void on_server_appeared(GDBusConnection*, const gchar*, const gchar* name_owner, gpointer user_data) {
    auto& state = state_of(user_data);
    std::lock_guard lock(state->mutex);
    if (!state->owner.empty() && state->owner != name_owner) state->forget_server();
    state->owner = name_owner;
}

void on_server_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
    auto& state = state_of(user_data);
    std::lock_guard lock(state->mutex);
    if (!state->owner.empty()) state->forget_server();
    state->owner.clear();
}

class DbusNotifier final : public Notifier {
public:
    explicit DbusNotifier(SoundPlayer& sound) : m_state(std::make_shared<NotifierState>()), m_sound(sound) {
        GErrorPtr error;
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
    }

    ~DbusNotifier() override {
        if (!m_state->connection) return;
        g_dbus_connection_signal_unsubscribe(m_state->connection.get(), m_signal_id);
        g_bus_unwatch_name(m_watch_id);
    }

    Result<std::unique_ptr<ShownToast>> show(ToastRequest request) override {
        if (!m_state->connection) return std::unexpected(m_state->connect_error);

        ToastRecord& toast = request.toast;
        std::optional<std::pair<std::string, std::string>> replace_key;
        if (toast.tag) replace_key.emplace(*toast.tag, toast.group.value_or(""));
        guint32 replaces_id = 0;
        {
            std::lock_guard lock(m_state->mutex);
            if (replace_key)
                if (auto it = m_state->replaced.find(*replace_key); it != m_state->replaced.end()) replaces_id = it->second;
        }

        // D-Bus refuses strings that are not UTF-8: broken sequences become U+FFFD.
        auto summary = utf8_lossy(toast.title);
        std::string body;
        for (std::size_t i = 0; i < toast.body_lines.size(); ++i) {
            if (i > 0) body += '\n';
            body += toast.body_lines[i];
        }
        body = utf8_lossy(body);
        ServerCapabilities capabilities = server_capabilities();
        if (capabilities.body_markup) body = markup_escaped(body);
        auto app_name = utf8_lossy(request.app_name);
        auto desktop_entry = utf8_lossy(request.app_id);
        // Servers load local images only; a remote avatar is left out.
        std::optional<std::string> image_path;
        if (toast.image_url && toast.image_url->starts_with("file://")) image_path = utf8_lossy(*toast.image_url);

        GVariantPtr actions = click_actions(static_cast<bool>(toast.on_activated));
        GVariantPtr hints = notification_hints(desktop_entry, image_path, toast);
        GErrorPtr error;
        GVariantPtr reply = adopt_variant(g_dbus_connection_call_sync(
            m_state->connection.get(), SERVER_NAME, SERVER_PATH, SERVER_INTERFACE, "Notify",
            g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), replaces_id, "", summary.c_str(), body.c_str(),
                          actions.get(), hints.get(), -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, out_param(error)));
        if (!reply) return std::unexpected(gerror_text(error.get()));
        guint32 id;
        g_variant_get(reply.get(), "(u)", &id);
        // A server that plays no sounds ignores the sound hint: the sound is ours to play.
        if (wants_default_sound(toast) && !capabilities.sound) m_sound.play_notification_sound();

        std::shared_ptr<ClickTarget> target;
        if (toast.on_activated) target = std::make_shared<ClickTarget>(std::move(toast.on_activated));
        {
            std::lock_guard lock(m_state->mutex);
            std::erase_if(m_state->clickable, [](const auto& entry) { return entry.second.expired(); });
            std::erase_if(m_state->tokens, [&](const auto& entry) { return !m_state->clickable.contains(entry.first); });
            m_state->tokens.erase(id);
            if (target)
                m_state->clickable[id] = target;
            else
                m_state->clickable.erase(id);
            if (replace_key) m_state->replaced[*replace_key] = id;
        }
        return std::make_unique<DbusShownToast>(std::move(target));
    }

private:
    static GVariantPtr click_actions(bool clickable) {
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        if (clickable) {
            g_variant_builder_add(&actions, "s", DEFAULT_ACTION);
            g_variant_builder_add(&actions, "s", DEFAULT_ACTION_LABEL);
        }
        return adopt_variant(g_variant_builder_end(&actions));
    }

    static GVariantPtr notification_hints(const std::string& desktop_entry,
                                          const std::optional<std::string>& image_path, const ToastRecord& toast) {
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
        if (image_path) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(image_path->c_str()));
        if (toast.silent)
            g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
        else if (wants_default_sound(toast))
            g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(DEFAULT_SOUND_NAME));
        return adopt_variant(g_variant_builder_end(&hints));
    }

    static bool wants_default_sound(const ToastRecord& toast) {
        return !toast.silent && toast.sound == ToastSound::desktop_notification;
    }

    // Asked once per server; an unanswered question counts as a server that
    // reads plain text and plays no sound.
    ServerCapabilities server_capabilities() {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->capabilities) return *m_state->capabilities;
        }
        GVariantPtr reply = adopt_variant(g_dbus_connection_call_sync(
            m_state->connection.get(), SERVER_NAME, SERVER_PATH, SERVER_INTERFACE, "GetCapabilities", nullptr,
            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr));
        if (!reply) return {};
        ServerCapabilities found;
        GVariantPtr capabilities = adopt_variant(g_variant_get_child_value(reply.get(), 0));
        for (gsize i = 0, count = g_variant_n_children(capabilities.get()); i < count; ++i) {
            const gchar* capability;
            g_variant_get_child(capabilities.get(), i, "&s", &capability);
            std::string_view name = capability;
            if (name == "body-markup") found.body_markup = true;
            if (name == "sound") found.sound = true;
        }
        std::lock_guard lock(m_state->mutex);
        m_state->capabilities = found;
        return found;
    }

    StatePtr m_state;
    SoundPlayer& m_sound;
    guint m_signal_id = 0;
    guint m_watch_id = 0;
};

}  // namespace

std::unique_ptr<Notifier> make_linux_notifier(SoundPlayer& sound) { return std::make_unique<DbusNotifier>(sound); }

}  // namespace quelm::linux_shell
