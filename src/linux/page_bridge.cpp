#include "linux/page_bridge.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>

#include "config/access_authority.h"
#include "base/format_text.h"
#include "linux/app_scheme.h"
#include "linux/linux_app.h"
#include "linux/page_bridge_scripts.h"
#include "linux/plugin_commands.h"

namespace quelm::linux_shell {
namespace {

// Answers one call through its script-message reply. The reply may only be
// touched on the main thread, so answers from workers are posted there; a
// responder dropped unanswered (a body that failed to answer) rejects.
class ReplyResponder : public Responder {
public:
    ReplyResponder(LinuxApp& app, std::uint64_t id, WebKitScriptMessageReply* reply, JSCContext* js_context)
        : m_app(app.weak_from_this()), m_id(id), m_reply(webkit_script_message_reply_ref(reply)),
          m_js_context(JSC_CONTEXT(g_object_ref(js_context))) {}

    ~ReplyResponder() override {
        if (!m_answered.exchange(true))
            send(nlohmann::json{{"id", m_id}, {"ok", false}, {"error", "the command ended without an answer"}}.dump());
        auto reply = m_reply;
        auto js_context = m_js_context;
        auto release = [reply, js_context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(js_context);
        };
        if (auto app = m_app.lock())
            app->post_to_main(release);
        // Without the app the process is ending; the objects go with it.
    }

    void resolve(Result<nlohmann::json> answer) override {
        if (m_answered.exchange(true)) return;
        nlohmann::json message{{"id", m_id}, {"ok", answer.has_value()}};
        if (answer)
            message["value"] = std::move(*answer);
        else
            message["error"] = std::move(answer.error());
        send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    void resolve_json_text(std::string json_text) override {
        if (m_answered.exchange(true)) return;
        send(format_text("{\"id\":{},\"ok\":true,\"value\":{}}", m_id, json_text));
    }

private:
    void send(std::string text) {
        auto app = m_app.lock();
        if (!app) return;
        auto reply = webkit_script_message_reply_ref(m_reply);
        auto js_context = JSC_CONTEXT(g_object_ref(m_js_context));
        auto deliver = [reply, js_context, text = std::move(text)] {
            GBytes* bytes = g_bytes_new_static(text.data(), text.size());
            JSCValue* value = jsc_value_new_string_from_bytes(js_context, bytes);
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            g_bytes_unref(bytes);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js_context);
        };
        // Synchronous commands answer on the event loop already: reply at
        // once instead of waiting for the loop's next turn.
        if (g_main_context_is_owner(g_main_context_default()))
            deliver();
        else
            app->post_to_main(std::move(deliver));
    }

    std::weak_ptr<LinuxApp> m_app;
    std::uint64_t m_id;
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_js_context;
    std::atomic<bool> m_answered{false};
};

struct BridgeContext {
    LinuxApp* app;
};

gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
    auto* bridge = static_cast<BridgeContext*>(user_data);
    LinuxApp& app = *bridge->app;

    // "id\n\"name\"\nbytes\nargs", written by the page script.
    char* raw = jsc_value_to_string(value);
    std::string text(raw ? raw : "");
    g_free(raw);
    std::uint64_t id = 0;
    std::string command;
    bool bytes_payload = false;
    bool well_formed = false;
    std::size_t first = text.find('\n');
    std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    std::size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
    if (third != std::string::npos) {
        auto id_text = std::string_view(text).substr(0, first);
        auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
        auto name = nlohmann::json::parse(text.substr(first + 1, second - first - 1), nullptr, false);
        auto flag = std::string_view(text).substr(second + 1, third - second - 1);
        if (ec == std::errc{} && end == id_text.data() + id_text.size() && name.is_string() &&
            (flag == "0" || flag == "1")) {
            command = name.get<std::string>();
            bytes_payload = flag == "1";
            well_formed = true;
        }
    }

    auto responder = std::make_shared<ReplyResponder>(app, id, reply, jsc_value_get_context(value));
    if (!well_formed) {
        responder->resolve(std::unexpected(std::string("invalid page call")));
        return TRUE;
    }
    text.erase(0, third + 1);

    // The calling window is the one whose web view owns this content manager.
    std::shared_ptr<LinuxWindow> window;
    for (auto& candidate : app.windows())
        if (webkit_web_view_get_user_content_manager(candidate->web_view()) == manager) window = candidate;
    if (!window) {
        responder->resolve(std::unexpected(std::string("the calling web view is not known")));
        return TRUE;
    }

    const char* uri = webkit_web_view_get_uri(window->web_view());
    CallingPage page{.local = is_app_page_url(uri ? uri : ""), .url = uri ? uri : ""};
    const std::string label = window->label();
    const AccessAuthority& authority = app.context().accessAuthority;

    PageCall call{
        .command = command,
        .payload = nullptr,
        .payload_json = std::move(text),
        .bytes_payload = bytes_payload,
        .window = window,
        .app = app.shared_from_this(),
        .responder = responder,
    };

    if (command.starts_with("plugin:")) {
        if (!authority.admits_plugin_command(command, label, label, page)) {
            responder->resolve(std::unexpected(acl_refusal_text(command)));
            return TRUE;
        }
        call.payload = nlohmann::json::parse(*call.payload_json, nullptr, false);
        call.payload_json.reset();
        if (!handle_plugin_command(app, call))
            responder->resolve(std::unexpected(format_text("Command {} not found", command)));
        return TRUE;
    }
    if (!authority.admits_app_command(label, label, page)) {
        responder->resolve(std::unexpected(acl_refusal_text(command)));
        return TRUE;
    }
    const auto& handler = app.builder().command_handler();
    bool handled = false;
    try {
        handled = handler && handler(call);
    } catch (const std::exception& error) {
        responder->resolve(std::unexpected(format_text("Command {} failed: {}", command, error.what())));
        return TRUE;
    }
    if (!handled) responder->resolve(std::unexpected(format_text("Command {} not found", command)));
    return TRUE;
}

}  // namespace

void install_page_bridge(LinuxApp& app, WebKitUserContentManager* content_manager) {
    WebKitUserScript* page_script = webkit_user_script_new(
        PAGE_WORLD_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager, page_script);
    webkit_user_script_unref(page_script);

    WebKitUserScript* relay_script = webkit_user_script_new_for_world(
        RELAY_WORLD_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        BRIDGE_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager, relay_script);
    webkit_user_script_unref(relay_script);

    auto* bridge = new BridgeContext{&app};
    std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
    g_signal_connect_data(content_manager, signal.c_str(), G_CALLBACK(on_script_message), bridge,
                          [](gpointer data, GClosure*) { delete static_cast<BridgeContext*>(data); },
                          GConnectFlags{});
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
