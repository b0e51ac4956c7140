#include "linux/bridge/page_bridge.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "config/url/url.h"
#include "linux/bridge/page_bridge_host.h"
#include "linux/bridge/page_bridge_protocol.h"
#include "linux/bridge/page_call_slices.h"
#include "linux/glib_holders.h"
#include "shell/page_call_batch.h"
#include "shell/page_calls.h"

namespace quelm::linux_shell {
namespace {

// A floating bytestring variant (with its closing NUL) that takes the text
// over instead of copying it.
GVariant* bytestring_variant(std::string text) {
    auto owned = CallbackData<std::string>::make(std::move(text));
    const char* data = owned->c_str();
    gsize size = owned->size() + 1;
    GBytesPtr bytes(g_bytes_new_with_free_func(data, size, CallbackData<std::string>::destroy, owned.release()));
    return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
}

// What a call's answer carries: the answer's JSON text, or the error text.
struct AnswerText {
    bool ok;
    std::string text;
};

// The answers for one web view's page, gathered so that those ready at one
// time go in one message. Main thread only.
class AnswerQueue {
public:
    explicit AnswerQueue(WebKitWebView* web_view) { g_weak_ref_init(&m_web_view, web_view); }
    ~AnswerQueue() {
        if (m_flush_source) g_source_remove(m_flush_source);
        g_weak_ref_clear(&m_web_view);
    }
    AnswerQueue(const AnswerQueue&) = delete;
    AnswerQueue& operator=(const AnswerQueue&) = delete;

    void add(std::uint64_t generation, std::uint64_t id, AnswerText answer) {
        AnswerBatch& batch = batch_for(generation);
        if (answer.ok)
            batch.add_value(id, answer.text);
        else
            batch.add_error(id, answer.text);
        if (!m_held && !m_flush_source)
            m_flush_source = g_idle_add_full(G_PRIORITY_DEFAULT, on_flush_due, this, nullptr);
    }

    // Keeps the answers of a batch of calls together while it is handled.
    // Those ready when it ends go back as the reply to the batch's message;
    // later ones follow as messages of their own.
    class Hold {
    public:
        Hold(std::shared_ptr<AnswerQueue> queue, WebKitUserMessage* message, std::uint64_t generation)
            : m_queue(std::move(queue)), m_message(message), m_generation(generation) {
            ++m_queue->m_held;
        }
        ~Hold() {
            --m_queue->m_held;
            m_queue->reply(m_message, m_generation);
            if (!m_queue->m_held) m_queue->flush();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::shared_ptr<AnswerQueue> m_queue;
        WebKitUserMessage* m_message;
        std::uint64_t m_generation;
    };

private:
    AnswerBatch& batch_for(std::uint64_t generation) {
        for (auto& [batch_generation, batch] : m_batches)
            if (batch_generation == generation) return batch;
        return m_batches.emplace_back(generation, AnswerBatch{}).second;
    }

    static GVariant* answers_parameters(std::uint64_t generation, AnswerBatch& batch) {
        return g_variant_new("(t@ay)", generation, bytestring_variant(batch.take()));
    }

    void reply(WebKitUserMessage* message, std::uint64_t generation) {
        AnswerBatch& batch = batch_for(generation);
        webkit_user_message_send_reply(
            message, webkit_user_message_new(PAGE_ANSWERS_MESSAGE, answers_parameters(generation, batch)));
    }

    static gboolean on_flush_due(gpointer data) {
        auto* queue = static_cast<AnswerQueue*>(data);
        queue->m_flush_source = 0;
        queue->flush();
        return G_SOURCE_REMOVE;
    }

    void flush() {
        if (m_flush_source) {
            g_source_remove(m_flush_source);
            m_flush_source = 0;
        }
        auto batches = std::move(m_batches);
        m_batches.clear();
        // A window that is gone takes its page's calls with it.
        auto web_view = adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&m_web_view)));
        if (!web_view) return;
        for (auto& [generation, batch] : batches) {
            if (batch.empty()) continue;
            webkit_web_view_send_message_to_page(
                web_view.get(), webkit_user_message_new(PAGE_ANSWERS_MESSAGE, answers_parameters(generation, batch)),
                nullptr, nullptr, nullptr);
        }
    }

    GWeakRef m_web_view;
    std::vector<std::pair<std::uint64_t, AnswerBatch>> m_batches;
    unsigned m_held = 0;
    guint m_flush_source = 0;
};

// Answers one call of a batch into its web view's answer queue, on the main
// thread. The shell lets one answer through per call; one that never came
// is still answered, so the page's promise settles.
class QueuedResponder : public Responder {
public:
    QueuedResponder(std::weak_ptr<AppHandle> app, std::weak_ptr<AnswerQueue> queue, std::uint64_t generation,
                    std::uint64_t id)
        : m_app(std::move(app)), m_queue(std::move(queue)), m_generation(generation), m_id(id) {}

    ~QueuedResponder() override { finish(AnswerText{false, "the call ended without an answer"}); }

    void resolve(Result<nlohmann::json> answer) override {
        if (answer)
            finish(AnswerText{true, answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
        else
            finish(AnswerText{false, std::move(answer.error())});
    }

    void resolve_json_text(std::string json_text) override {
        // The text goes into the page's batch as it is: one that is not JSON
        // would spoil every answer beside it.
        if (is_json_text(json_text))
            finish(AnswerText{true, std::move(json_text)});
        else
            finish(AnswerText{false, "invalid answer"});
    }

private:
    void finish(AnswerText answer) {
        if (m_answered) return;
        m_answered = true;
        // Synchronous commands answer on the event loop already: queue the
        // answer at once instead of waiting for the loop's next turn.
        if (g_main_context_is_owner(g_main_context_default())) {
            if (auto queue = m_queue.lock()) queue->add(m_generation, m_id, std::move(answer));
            return;
        }
        // Off the main thread the queue is only named, never held: its last
        // holder must let it go on the main thread.
        auto app = m_app.lock();
        if (!app) return;
        app->post_to_main(
            [queue = m_queue, generation = m_generation, id = m_id, answer = std::move(answer)]() mutable {
                if (auto held = queue.lock()) held->add(generation, id, std::move(answer));
            });
    }

    std::weak_ptr<AppHandle> m_app;
    std::weak_ptr<AnswerQueue> m_queue;
    std::uint64_t m_generation;
    std::uint64_t m_id;
    bool m_answered = false;
};

// "scheme://host[:port]", as a document's location serialises its own;
// nothing for a URL without a host.
std::optional<std::string> origin_of(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed || !parsed->host) return std::nullopt;
    std::string origin = parsed->scheme + "://" + *parsed->host;
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    return origin;
}

// The page a batch's calls are judged as: the calling document's own, while
// the web view shows a page of its origin. A document the web view is
// leaving or has left (a load of the client's own may switch the web view's
// URL before the document goes) is no page of the window.
std::string calling_page(WebKitWebView* web_view, std::string_view document_url) {
    const char* uri = webkit_web_view_get_uri(web_view);
    auto origin = origin_of(document_url);
    if (!uri || !origin || origin != origin_of(uri)) return {};
    return std::string(document_url);
}

struct Bridge {
    PageBridgeHost& host;
    std::shared_ptr<AnswerQueue> answers;
    std::unique_ptr<PageCallSlices> slices = std::make_unique<PageCallSlices>();
};

gboolean on_user_message(WebKitWebView* web_view, WebKitUserMessage* message, gpointer user_data) {
    if (g_strcmp0(webkit_user_message_get_name(message), PAGE_CALLS_MESSAGE) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(PAGE_CALLS_PARAMETERS))) return TRUE;
    Bridge& bridge = CallbackData<Bridge>::of(user_data);
    PageBridgeHost& host = bridge.host;

    guint64 generation = 0;
    const gchar* document_url = nullptr;
    GVariantPtr batch_bytes(g_variant_get_child_value(parameters, 2));
    g_variant_get_child(parameters, 0, "t", &generation);
    g_variant_get_child(parameters, 1, "&s", &document_url);
    gsize size = 0;
    auto* data = static_cast<const char*>(g_variant_get_fixed_array(batch_bytes.get(), &size, 1));
    std::string_view batch(data, size);
    // The bytestring carries its closing NUL.
    if (!batch.empty() && batch.back() == '\0') batch.remove_suffix(1);

    std::shared_ptr<WindowPort> window = host.window_of(web_view);
    const std::string page_url = calling_page(web_view, document_url);
    AnswerQueue::Hold hold(bridge.answers, message, generation);
    // The answers of the first slice go in the reply; the others follow.
    bridge.slices->run(std::string(batch),
                       [&host, answers = bridge.answers, generation, window, page_url](const BatchedCall& call) {
                           AppHandlePtr app = host.app_handle();
                           auto responder = std::make_shared<QueuedResponder>(app, answers, generation, call.id);
                           if (!window) {
                               responder->resolve(std::unexpected(std::string("the calling web view is not known")));
                               return;
                           }
                           auto name = nlohmann::json::parse(call.command_json, nullptr, false);
                           if (!name.is_string()) {
                               responder->resolve(std::unexpected(std::string("invalid page call")));
                               return;
                           }
                           handle_page_call(host.page_call_routes(), window->label(), page_url,
                                            PageCall{
                                                .command = name.get<std::string>(),
                                                .payload = nullptr,
                                                .payload_json = std::string(call.payload_json),
                                                .bytes_payload = call.bytes_payload,
                                                .window = window,
                                                .app = std::move(app),
                                                .responder = std::move(responder),
                                            });
                       });
    return TRUE;
}

}  // namespace

void install_page_bridge(PageBridgeHost& host, WebKitWebView* web_view) {
    connect_with_data(
        web_view, "user-message-received", G_CALLBACK(on_user_message),
        CallbackData<Bridge>::make(Bridge{.host = host, .answers = std::make_shared<AnswerQueue>(web_view)}));
}

void deliver_event_to_page(WebKitWebView* web_view, const std::string& page_url, std::string_view name,
                           const std::string& payload_json) {
    // A name that is not UTF-8 is no name a listener could have asked for.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return;
    auto origin = origin_of(page_url);
    if (!origin) return;
    std::string name_text(name);
    webkit_web_view_send_message_to_page(
        web_view,
        webkit_user_message_new(PAGE_EVENT_MESSAGE, g_variant_new("(ss@ay)", origin->c_str(), name_text.c_str(),
                                                                  bytestring_variant(payload_json))),
        nullptr, nullptr, nullptr);
}

}  // namespace quelm::linux_shell
