#include "linux/page_bridge.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "linux/app_scheme.h"
#include "linux/glib_holders.h"
#include "linux/linux_app.h"
#include "linux/page_bridge_protocol.h"
#include "linux/xdg_autostart.h"
#include "shell/page_calls.h"

namespace quelm::linux_shell {
namespace {

// A floating bytestring variant (with its closing NUL) that takes the text
// over instead of copying it.
GVariant* bytestring_variant(std::string text) {
    auto* owned = new std::string(std::move(text));
    GBytesPtr bytes(g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
    return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
}

// What a call's reply carries: the answer's JSON text, or the error text.
struct ReplyText {
    bool ok;
    std::string text;
};

// Answers a call through its message's reply, on the main thread. The shell
// lets one answer through per call; the message is let go with it, and a
// message let go unanswered fails the call in the page.
class ReplyResponder : public Responder {
public:
    ReplyResponder(LinuxApp& app, WebKitUserMessage* message)
        : m_app(app.weak_from_this()), m_message(std::make_unique<GPtr<WebKitUserMessage>>(retain(message))) {}

    ~ReplyResponder() override { finish(std::nullopt); }

    void resolve(Result<nlohmann::json> answer) override {
        if (answer)
            finish(ReplyText{true, answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
        else
            finish(ReplyText{false, std::move(answer.error())});
    }

    void resolve_json_text(std::string json_text) override { finish(ReplyText{true, std::move(json_text)}); }

private:
    static void send(WebKitUserMessage* message, ReplyText reply) {
        webkit_user_message_send_reply(
            message, webkit_user_message_new(PAGE_CALL_MESSAGE, g_variant_new("(b@ay)", reply.ok,
                                                                              bytestring_variant(std::move(reply.text)))));
    }

    // Sends the reply, if any, and releases the message, both on the main thread.
    void finish(std::optional<ReplyText> reply) {
        if (!m_message) return;
        // Synchronous commands answer on the event loop already: reply at
        // once instead of waiting for the loop's next turn.
        if (g_main_context_is_owner(g_main_context_default())) {
            if (reply) send(m_message->get(), std::move(*reply));
            m_message.reset();
            return;
        }
        auto app = m_app.lock();
        if (!app) {
            // The process is ending. The message may not be released off the
            // main thread, so it goes with the process.
            (void)m_message.release();
            return;
        }
        app->post_to_main([message = std::shared_ptr<GPtr<WebKitUserMessage>>(std::move(m_message)),
                           reply = std::move(reply)]() mutable {
            if (reply) send(message->get(), std::move(*reply));
        });
    }

    std::weak_ptr<LinuxApp> m_app;
    std::unique_ptr<GPtr<WebKitUserMessage>> m_message;
};

// A call as the extension sends it; nullopt when it is not one.
struct WirePageCall {
    std::string command;
    bool bytes_payload = false;
    std::string payload_json;
};

std::string_view bytes_of(GVariant* bytestring) {
    gsize size = 0;
    auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytestring, &size, 1));
    return {data, size};
}

std::optional<WirePageCall> decode_page_call(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(PAGE_CALL_PARAMETERS))) return std::nullopt;
    GVariantPtr command_json(g_variant_get_child_value(parameters, 0));
    GVariantPtr bytes_payload(g_variant_get_child_value(parameters, 1));
    GVariantPtr payload_json(g_variant_get_child_value(parameters, 2));
    auto name = nlohmann::json::parse(bytes_of(command_json.get()), nullptr, false);
    if (!name.is_string()) return std::nullopt;
    return WirePageCall{
        .command = name.get<std::string>(),
        .bytes_payload = g_variant_get_boolean(bytes_payload.get()) != FALSE,
        .payload_json = std::string(bytes_of(payload_json.get())),
    };
}

struct Bridge {
    LinuxApp& app;
    PageCallRoutes routes;
};

gboolean on_user_message(WebKitWebView* web_view, WebKitUserMessage* message, gpointer user_data) {
    if (g_strcmp0(webkit_user_message_get_name(message), PAGE_CALL_MESSAGE) != 0) return FALSE;
    auto* bridge = static_cast<Bridge*>(user_data);
    LinuxApp& app = bridge->app;

    auto responder = std::make_shared<ReplyResponder>(app, message);
    std::optional<WirePageCall> wire = decode_page_call(webkit_user_message_get_parameters(message));
    if (!wire) {
        responder->resolve(std::unexpected(std::string("invalid page call")));
        return TRUE;
    }
    std::shared_ptr<LinuxWindow> window = app.window_for_web_view(web_view);
    if (!window) {
        responder->resolve(std::unexpected(std::string("the calling web view is not known")));
        return TRUE;
    }
    // The page URL as this process sees it, never one the web process reports.
    const char* uri = webkit_web_view_get_uri(web_view);
    handle_page_call(bridge->routes, window->label(), uri ? uri : "",
                     PageCall{
                         .command = std::move(wire->command),
                         .payload = nullptr,
                         .payload_json = std::move(wire->payload_json),
                         .bytes_payload = wire->bytes_payload,
                         .window = window,
                         .app = app.shared_from_this(),
                         .responder = std::move(responder),
                     });
    return TRUE;
}

}  // namespace

void load_page_extension(WebKitWebContext* context, const std::filesystem::path& executable) {
    std::filesystem::path beside = executable.parent_path() / "web-extensions";
    std::error_code error;
    bool built_here = std::filesystem::is_regular_file(beside / PAGE_EXTENSION_FILE, error);
    std::string folder = built_here ? beside.string() : std::string(QUELM_INSTALLED_WEB_EXTENSIONS_DIR);
    if (!built_here && !std::filesystem::is_regular_file(std::filesystem::path(folder) / PAGE_EXTENSION_FILE, error))
        g_warning("no page bridge in %s: pages get no window.quelm", folder.c_str());
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(PAGE_BRIDGE_PROTOCOL));
}

void install_page_bridge(LinuxApp& app, WebKitWebView* web_view) {
    auto bridge = std::make_unique<Bridge>(Bridge{
        .app = app,
        .routes = PageCallRoutes{
            .client_commands = app.builder().command_handler(),
            .plugin_commands = PluginCommands(
                std::make_shared<XdgAutostart>(app.context().config.appId, app.executable_path()), app.links(),
                autostart_launch_args(app.builder().plugins())),
            .is_app_page = is_app_page_url,
        },
    });
    g_signal_connect_data(web_view, "user-message-received", G_CALLBACK(on_user_message), bridge.release(),
                          [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags{});
}

void deliver_event_to_page(WebKitWebView* web_view, std::string_view name, const std::string& payload_json) {
    // A name that is not UTF-8 is no name a listener could have asked for.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return;
    std::string name_text(name);
    webkit_web_view_send_message_to_page(
        web_view,
        webkit_user_message_new(PAGE_EVENT_MESSAGE,
                                g_variant_new("(s@ay)", name_text.c_str(), bytestring_variant(payload_json))),
        nullptr, nullptr, nullptr);
}

}  // namespace quelm::linux_shell
