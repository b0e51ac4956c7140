// The web-process end of the page bridge: window.quelm in the main world of
// each top frame, one user message to the web view for each batch of calls,
// and the answers back in its reply or, when they come later, in messages
// to the page. Frames and other script worlds get no bridge; frames tell
// the client of the links the user follows in them, and hear the client's
// answer for their own origin when they query a permission.

#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "linux/bridge/page_bridge_protocol.h"
#include "linux/bridge/page_extension/frame_permissions_protocol.h"
#include "linux/bridge/page_extension/page_script.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

constexpr char PAGE_STATE_KEY[] = "quelm-page-bridge";

// What the extension keeps for one page.
struct PageState {
    // The main-world context of the document the top frame shows, the one
    // window.quelm was last installed in. The web views keep no page cache,
    // so an older document never comes back.
    GPtr<JSCContext> document;
    // Hand events to the listeners and answers to the calls of that
    // document's bridge.
    GPtr<JSCValue> deliver_event;
    GPtr<JSCValue> settle_answers;
    GPtr<JSCValue> batch_answered;
    // Names the bridge the calls came from and the answers are for. It
    // starts anywhere, so that answers meant for a page of a web process
    // that is gone never match a page of the next one.
    std::uint64_t generation = (std::uint64_t{g_random_int()} << 32) | g_random_int();

    bool is_current(JSCValue* value) const { return document && document.get() == jsc_value_get_context(value); }
};

PageState* state_of(WebKitWebPage* page) {
    return static_cast<PageState*>(g_object_get_data(G_OBJECT(page), PAGE_STATE_KEY));
}

GVariant* bytestring_of(JSCValue* text) {
    GBytesPtr bytes(jsc_value_to_string_as_bytes(text));
    return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
}

// The answers JSON of a message or reply for this page's current bridge;
// null when it holds none for it.
const gchar* answers_for(const PageState& state, GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(PAGE_ANSWERS_PARAMETERS))) return nullptr;
    guint64 generation = 0;
    const gchar* answers_json = nullptr;
    g_variant_get(parameters, "(t^&ay)", &generation, &answers_json);
    // Answers for a document this page has left go with it.
    return generation == state.generation ? answers_json : nullptr;
}

// The reply to a batch: the answers that were ready when the client had
// handled it. The bridge sends what it queued meanwhile.
void on_batch_answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* page = WEBKIT_WEB_PAGE(source);
    GPtr<JSCValue> answered(static_cast<JSCValue*>(data));
    auto reply = adopt(webkit_web_page_send_message_to_view_finish(page, result, nullptr));
    PageState* state = state_of(page);
    if (!state || !state->is_current(answered.get())) return;
    const gchar* answers_json = reply ? answers_for(*state, webkit_user_message_get_parameters(reply.get())) : nullptr;
    JSCContext* context = jsc_value_get_context(answered.get());
    auto answers = adopt(answers_json ? jsc_value_new_string(context, answers_json) : jsc_value_new_null(context));
    auto ignored = adopt(jsc_value_function_call(answered.get(), JSC_TYPE_VALUE, answers.get(), G_TYPE_NONE));
}

// post(batch, documentUrl) of the page script: true when the batch went.
gboolean on_post(JSCValue* batch, JSCValue* document_url, gpointer page_ref) {
    auto page = adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(static_cast<GWeakRef*>(page_ref))));
    // A document that is gone makes no calls: the web view would check them
    // against the page that replaced it.
    PageState* state = page ? state_of(page.get()) : nullptr;
    if (!state || !state->is_current(batch) || !state->batch_answered) return FALSE;
    GCharPtr url(jsc_value_to_string(document_url));
    GVariant* parameters = g_variant_new("(ts@ay)", state->generation, url ? url.get() : "", bytestring_of(batch));
    webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(PAGE_CALLS_MESSAGE, parameters),
                                         nullptr, on_batch_answered, retain(state->batch_answered.get()).release());
    return TRUE;
}

void free_page_ref(gpointer page_ref) {
    g_weak_ref_clear(static_cast<GWeakRef*>(page_ref));
    delete static_cast<GWeakRef*>(page_ref);
}

GWeakRef* new_page_ref(WebKitWebPage* page) {
    auto* page_ref = new GWeakRef;
    g_weak_ref_init(page_ref, page);
    return page_ref;
}

// report(url) of the frame script.
void on_frame_follows(JSCValue* url, gpointer page_ref) {
    auto page = adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(static_cast<GWeakRef*>(page_ref))));
    GCharPtr text(jsc_value_to_string(url));
    if (!page || !text) return;
    webkit_web_page_send_message_to_view(
        page.get(), webkit_user_message_new(FRAME_FOLLOWS_MESSAGE, g_variant_new("(s)", text.get())), nullptr,
        nullptr, nullptr);
}

void answer_frame(JSCValue* done, const char* state) {
    auto text = adopt(jsc_value_new_string(jsc_value_get_context(done), state));
    auto ignored = adopt(jsc_value_function_call(done, JSC_TYPE_VALUE, text.get(), G_TYPE_NONE));
}

void on_frame_permission_answered(GObject* source, GAsyncResult* result, gpointer data) {
    GPtr<JSCValue> done(static_cast<JSCValue*>(data));
    auto reply = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    // No answer grants nothing.
    const gchar* state = "denied";
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(FRAME_PERMISSION_STATE_PARAMETERS)))
        g_variant_get(parameters, "(&s)", &state);
    answer_frame(done.get(), state);
}

// ask(origin, name, done) of the frame permissions script.
void on_frame_asks(JSCValue* origin, JSCValue* name, JSCValue* done, gpointer page_ref) {
    if (!jsc_value_is_function(done)) return;
    auto page = adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(static_cast<GWeakRef*>(page_ref))));
    GCharPtr origin_text(jsc_value_to_string(origin));
    GCharPtr name_text(jsc_value_to_string(name));
    if (!page || !origin_text || !name_text) return answer_frame(done, "denied");
    webkit_web_page_send_message_to_view(
        page.get(),
        webkit_user_message_new(FRAME_PERMISSION_QUERY_MESSAGE,
                                g_variant_new("(ss)", origin_text.get(), name_text.get())),
        nullptr, on_frame_permission_answered, retain(done).release());
}

// Runs a frame script, a function of one native function, in the frame's
// main world.
void run_frame_script(JSCContext* context, const char* script, JSCValue* native) {
    auto install = adopt(jsc_context_evaluate(context, script, -1));
    if (!install || !jsc_value_is_function(install.get())) return;
    auto ignored = adopt(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, native, G_TYPE_NONE));
}

void install_frame_scripts(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto report = adopt(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(on_frame_follows),
                                               new_page_ref(page), free_page_ref, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
    run_frame_script(context.get(), FRAME_SCRIPT, report.get());
    auto ask =
        adopt(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(on_frame_asks), new_page_ref(page),
                                     free_page_ref, G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    run_frame_script(context.get(), FRAME_PERMISSIONS_SCRIPT, ask.get());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    PageState* state = state_of(page);
    if (!state) return;
    if (!webkit_frame_is_main_frame(frame)) return install_frame_scripts(world, page, frame);
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto ignored = adopt(jsc_context_evaluate(context.get(), NOTIFICATION_PERMISSION_SCRIPT, -1));
    auto install = adopt(jsc_context_evaluate(context.get(), PAGE_SCRIPT, -1));
    GWeakRef* page_ref = new_page_ref(page);
    auto post = adopt(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(on_post), page_ref, free_page_ref,
                                             G_TYPE_BOOLEAN, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    auto bridge = adopt(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_NONE));
    // A window object that already has the bridge keeps the one it has.
    if (bridge && jsc_value_is_array(bridge.get())) {
        state->deliver_event = adopt(jsc_value_object_get_property_at_index(bridge.get(), 0));
        state->settle_answers = adopt(jsc_value_object_get_property_at_index(bridge.get(), 1));
        state->batch_answered = adopt(jsc_value_object_get_property_at_index(bridge.get(), 2));
        ++state->generation;
    }
    state->document = std::move(context);
}

void deliver_event(PageState& state, GVariant* parameters) {
    JSCValue* deliver = state.deliver_event.get();
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE(PAGE_EVENT_PARAMETERS)) || !deliver ||
        !state.is_current(deliver))
        return;
    const gchar* origin = nullptr;
    const gchar* name = nullptr;
    const gchar* payload_json = nullptr;
    g_variant_get(parameters, "(&s&s^&ay)", &origin, &name, &payload_json);
    JSCContext* context = jsc_value_get_context(deliver);
    auto name_value = adopt(jsc_value_new_string(context, name));
    auto payload_value = adopt(jsc_value_new_string(context, payload_json));
    auto origin_value = adopt(jsc_value_new_string(context, origin));
    auto ignored = adopt(jsc_value_function_call(deliver, JSC_TYPE_VALUE, name_value.get(), JSC_TYPE_VALUE,
                                                 payload_value.get(), JSC_TYPE_VALUE, origin_value.get(), G_TYPE_NONE));
}

void settle_answers(PageState& state, GVariant* parameters) {
    JSCValue* settle = state.settle_answers.get();
    const gchar* answers_json = settle && state.is_current(settle) ? answers_for(state, parameters) : nullptr;
    if (!answers_json) return;
    auto answers = adopt(jsc_value_new_string(jsc_value_get_context(settle), answers_json));
    auto ignored = adopt(jsc_value_function_call(settle, JSC_TYPE_VALUE, answers.get(), G_TYPE_NONE));
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    auto* state = static_cast<PageState*>(data);
    if (g_strcmp0(name, PAGE_EVENT_MESSAGE) == 0) {
        if (parameters) deliver_event(*state, parameters);
        return TRUE;
    }
    if (g_strcmp0(name, PAGE_ANSWERS_MESSAGE) == 0) {
        if (parameters) settle_answers(*state, parameters);
        return TRUE;
    }
    return FALSE;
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
