// The web-process end of the page bridge: window.quelm in the main world of
// each top frame, one user message to the web view a call, its reply the
// answer. Frames and other script worlds get nothing.

#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>

#include "linux/glib_holders.h"
#include "linux/page_bridge_protocol.h"
#include "linux/page_extension/page_script.h"

namespace quelm::linux_shell {
namespace {

constexpr char PAGE_STATE_KEY[] = "quelm-page-bridge";

// What the extension keeps for one page.
struct PageState {
    // The main-world context of the document the top frame shows, the one
    // window.quelm was last installed in. The web views keep no page cache,
    // so an older document never comes back.
    GPtr<JSCContext> document;
    // Hands an event to the listeners of that document's bridge.
    GPtr<JSCValue> deliver_event;

    bool is_current(JSCValue* value) const { return document && document.get() == jsc_value_get_context(value); }
};

PageState* state_of(WebKitWebPage* page) {
    return static_cast<PageState*>(g_object_get_data(G_OBJECT(page), PAGE_STATE_KEY));
}

// A call on its way to the web view, and the promise it settles.
struct PendingCall {
    GPtr<WebKitWebPage> page;
    GPtr<JSCValue> resolve;
    GPtr<JSCValue> reject;

    void settle(JSCValue* function, JSCValue* value) const {
        auto ignored = adopt(jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE));
    }
    void fail(const char* text) const {
        auto error = adopt(jsc_value_new_string(jsc_value_get_context(reject.get()), text));
        settle(reject.get(), error.get());
    }
    void succeed(const char* json_text) const {
        JSCContext* context = jsc_value_get_context(resolve.get());
        jsc_context_clear_exception(context);
        auto value = adopt(jsc_value_new_from_json(context, json_text));
        if (JSCException* exception = jsc_context_get_exception(context)) {
            std::string message = std::string("invalid answer: ") + jsc_exception_get_message(exception);
            jsc_context_clear_exception(context);
            fail(message.c_str());
            return;
        }
        settle(resolve.get(), value.get());
    }
};

void on_call_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GErrorPtr error;
    auto reply = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, out_param(error)));
    // The calling document is gone: its promise goes with it.
    PageState* state = state_of(call->page.get());
    if (!state || !state->is_current(call->resolve.get())) return;
    if (!reply) {
        call->fail(error_message(error).c_str());
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply.get());
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(PAGE_CALL_REPLY))) {
        call->fail("invalid answer");
        return;
    }
    gboolean ok = FALSE;
    const gchar* text = nullptr;
    g_variant_get(parameters, "(b^&ay)", &ok, &text);
    if (ok)
        call->succeed(text);
    else
        call->fail(text);
}

GVariant* bytestring_of(JSCValue* text) {
    GBytesPtr bytes(jsc_value_to_string_as_bytes(text));
    return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
}

// post(command, bytes, args, resolve, reject) of the page script.
void on_post(JSCValue* command, gboolean bytes_payload, JSCValue* args, JSCValue* resolve, JSCValue* reject,
             gpointer page_ref) {
    auto page = adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(static_cast<GWeakRef*>(page_ref))));
    // A document that is gone makes no calls: the web view would check them
    // against the page that replaced it.
    PageState* state = page ? state_of(page.get()) : nullptr;
    if (!state || !state->is_current(resolve)) return;
    GVariant* parameters = g_variant_new("(@ayb@ay)", bytestring_of(command), bytes_payload, bytestring_of(args));
    auto call = std::make_unique<PendingCall>(PendingCall{std::move(page), retain(resolve), retain(reject)});
    WebKitWebPage* target = call->page.get();
    webkit_web_page_send_message_to_view(target, webkit_user_message_new(PAGE_CALL_MESSAGE, parameters), nullptr,
                                         on_call_answered, call.release());
}

void free_page_ref(gpointer page_ref) {
    g_weak_ref_clear(static_cast<GWeakRef*>(page_ref));
    delete static_cast<GWeakRef*>(page_ref);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    PageState* state = state_of(page);
    if (!state || !webkit_frame_is_main_frame(frame)) return;
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto install = adopt(jsc_context_evaluate(context.get(), PAGE_SCRIPT, -1));
    auto* page_ref = new GWeakRef;
    g_weak_ref_init(page_ref, page);
    auto post = adopt(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(on_post), page_ref, free_page_ref,
                                             G_TYPE_NONE, 5, JSC_TYPE_VALUE, G_TYPE_BOOLEAN, JSC_TYPE_VALUE,
                                             JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    auto deliver = adopt(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_NONE));
    // A window object that already has the bridge keeps the one it has.
    if (deliver && jsc_value_is_function(deliver.get())) state->deliver_event = std::move(deliver);
    state->document = std::move(context);
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), PAGE_EVENT_MESSAGE) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    auto* state = static_cast<PageState*>(data);
    JSCValue* deliver = state->deliver_event.get();
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(PAGE_EVENT_PARAMETERS)) || !deliver ||
        !state->is_current(deliver))
        return TRUE;
    const gchar* name = nullptr;
    const gchar* payload_json = nullptr;
    g_variant_get(parameters, "(&s^&ay)", &name, &payload_json);
    JSCContext* context = jsc_value_get_context(deliver);
    auto name_value = adopt(jsc_value_new_string(context, name));
    auto payload_value = adopt(jsc_value_new_string(context, payload_json));
    auto ignored = adopt(jsc_value_function_call(deliver, JSC_TYPE_VALUE, name_value.get(), JSC_TYPE_VALUE,
                                                 payload_value.get(), G_TYPE_NONE));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    auto* state = new PageState;
    g_object_set_data_full(G_OBJECT(page), PAGE_STATE_KEY, state,
                           [](gpointer data) { delete static_cast<PageState*>(data); });
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), state);
}

}  // namespace
}  // namespace quelm::linux_shell

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
    using namespace quelm::linux_shell;
    auto* protocol = const_cast<GVariant*>(user_data);
    if (!protocol || !g_variant_is_of_type(protocol, G_VARIANT_TYPE_STRING) ||
        std::strcmp(g_variant_get_string(protocol, nullptr), PAGE_BRIDGE_PROTOCOL) != 0) {
        g_warning("the page bridge does not match this client; pages get no window.quelm");
        return;
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
