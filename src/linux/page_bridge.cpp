#include "linux/page_bridge.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/format_text.h"
#include "linux/app_scheme.h"
#include "linux/glib_holders.h"
#include "linux/linux_app.h"
#include "linux/page_bridge_scripts.h"
#include "linux/xdg_autostart.h"
#include "shell/page_calls.h"

namespace quelm::linux_shell {
namespace {

// WebKit's boxed types, which are not GObjects, get holders of their own.
struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

// The way back to the calling page; main thread only.
struct ReplyChannel {
    ScriptReplyPtr reply;
    GPtr<JSCContext> js_context;

    void send(const std::string& text) const {
        GBytesPtr bytes(g_bytes_new_static(text.data(), text.size()));
        auto value = adopt(jsc_value_new_string_from_bytes(js_context.get(), bytes.get()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

// Writes a call's answer for the page script and sends it through the
// script-message reply, on the main thread. The shell lets one answer
// through per call; the reply is let go with it.
class ReplyResponder : public Responder {
public:
    ReplyResponder(LinuxApp& app, std::uint64_t id, WebKitScriptMessageReply* reply, JSCContext* js_context)
        : m_app(app.weak_from_this()), m_id(id),
          m_channel(std::make_unique<ReplyChannel>(
              ReplyChannel{ScriptReplyPtr(webkit_script_message_reply_ref(reply)), retain(js_context)})) {}

    ~ReplyResponder() override { finish(std::nullopt); }

    void resolve(Result<nlohmann::json> answer) override {
        nlohmann::json message{{"id", m_id}, {"ok", answer.has_value()}};
        if (answer)
            message["value"] = std::move(*answer);
        else
            message["error"] = std::move(answer.error());
        finish(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    void resolve_json_text(std::string json_text) override {
        finish(format_text("{\"id\":{},\"ok\":true,\"value\":{}}", m_id, json_text));
    }

private:
    // Sends the text, if any, and releases the reply, both on the main thread.
    void finish(std::optional<std::string> text) {
        if (!m_channel) return;
        // Synchronous commands answer on the event loop already: reply at
        // once instead of waiting for the loop's next turn.
        if (g_main_context_is_owner(g_main_context_default())) {
            if (text) m_channel->send(*text);
            m_channel.reset();
            return;
        }
        auto app = m_app.lock();
        if (!app) {
            // The process is ending. The reply may not be released off the
            // main thread, so it goes with the process.
            (void)m_channel.release();
            return;
        }
        app->post_to_main([channel = std::shared_ptr<ReplyChannel>(std::move(m_channel)), text = std::move(text)] {
            if (text) channel->send(*text);
        });
    }

    std::weak_ptr<LinuxApp> m_app;
    std::uint64_t m_id;
    std::unique_ptr<ReplyChannel> m_channel;
};

// One call as the page script writes it: "id\n\"name\"\nbytes\nargs". The
// head is read without parsing the arguments, which may be megabytes.
struct WirePageCall {
    std::uint64_t id = 0;  // 0 when even the id is unreadable
    bool well_formed = false;
    std::string command;
    bool bytes_payload = false;
    std::string payload_json;
};

WirePageCall decode_page_call(std::string text) {
    WirePageCall call;
    std::size_t first = text.find('\n');
    std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    std::size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
    if (third == std::string::npos) return call;
    auto id_text = std::string_view(text).substr(0, first);
    auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), call.id);
    auto name = nlohmann::json::parse(text.substr(first + 1, second - first - 1), nullptr, false);
    auto flag = std::string_view(text).substr(second + 1, third - second - 1);
    if (ec != std::errc{} || end != id_text.data() + id_text.size() || !name.is_string() ||
        (flag != "0" && flag != "1"))
        return call;
    call.well_formed = true;
    call.command = name.get<std::string>();
    call.bytes_payload = flag == "1";
    text.erase(0, third + 1);
    call.payload_json = std::move(text);
    return call;
}

struct Bridge {
    LinuxApp& app;
    PageCallRoutes routes;
};

gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
    auto* bridge = static_cast<Bridge*>(user_data);
    LinuxApp& app = bridge->app;

    WirePageCall wire = decode_page_call(take_string(jsc_value_to_string(value)));
    auto responder = std::make_shared<ReplyResponder>(app, wire.id, reply, jsc_value_get_context(value));
    if (!wire.well_formed) {
        responder->resolve(std::unexpected(std::string("invalid page call")));
        return TRUE;
    }

    // The calling window is the one whose web view owns this content manager.
    std::shared_ptr<LinuxWindow> window;
    for (auto& candidate : app.windows())
        if (webkit_web_view_get_user_content_manager(candidate->web_view()) == manager) window = candidate;
    if (!window) {
        responder->resolve(std::unexpected(std::string("the calling web view is not known")));
        return TRUE;
    }

    const char* uri = webkit_web_view_get_uri(window->web_view());
    handle_page_call(bridge->routes, window->label(), uri ? uri : "",
                     PageCall{
                         .command = std::move(wire.command),
                         .payload = nullptr,
                         .payload_json = std::move(wire.payload_json),
                         .bytes_payload = wire.bytes_payload,
                         .window = window,
                         .app = app.shared_from_this(),
                         .responder = std::move(responder),
                     });
    return TRUE;
}

void add_user_script(WebKitUserContentManager* content_manager, UserScriptPtr script) {
    webkit_user_content_manager_add_script(content_manager, script.get());
}

}  // namespace

void install_page_bridge(LinuxApp& app, WebKitUserContentManager* content_manager) {
    add_user_script(content_manager,
                    UserScriptPtr(webkit_user_script_new(PAGE_WORLD_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                         nullptr)));
    add_user_script(content_manager, UserScriptPtr(webkit_user_script_new_for_world(
                                         RELAY_WORLD_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr)));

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
    std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
    g_signal_connect_data(content_manager, signal.c_str(), G_CALLBACK(on_script_message), bridge.release(),
                          [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, BRIDGE_HANDLER,
                                                                           BRIDGE_WORLD);
}

void deliver_event_to_page(WebKitWebView* web_view, std::string_view name, const std::string& payload_json) {
    // The name and payload travel as JSON string literals, so no page text
    // can break out of them.
    std::string script = "window.__quelmDeliverEvent && window.__quelmDeliverEvent(" +
                         nlohmann::json(std::string(name)).dump() + "," +
                         nlohmann::json(payload_json).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         ")";
    webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quelm::linux_shell
