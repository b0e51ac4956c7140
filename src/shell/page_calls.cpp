/*
 * Routes one page call after checking it against the access authority, and guarantees the page one
 * answer. handle_page_call wraps the page's responder in a SingleAnswer and runs the routing
 * inside answer_failures. Commands with the "plugin:" prefix go to PluginCommands, and all other
 * commands go to the client's handler. Refusals, unknown commands, exceptions and responders
 * dropped unanswered all end as an error answer.
 */
#include "shell/page_calls.h"

#include <atomic>
#include <string>
#include <utility>

#include "base/format_text.h"
#include "base/json_reader.h"
#include "config/app_context.h"

namespace quelm {
namespace {

constexpr char PLUGIN_COMMAND_PREFIX[] = "plugin:";
constexpr char UNANSWERED_TEXT[] = "the command ended without an answer";

// Passes on the first answer only, and rejects a call dropped unanswered, so
// the page's promise always settles once whatever the handler does.
class SingleAnswer : public Responder {
public:
    explicit SingleAnswer(ResponderPtr page) : m_page(std::move(page)) {}
    // Runs when the last holder of the wrapper lets go, including a handler that kept it for later
    // and then dropped it.
    ~SingleAnswer() override {
        if (!m_answered.exchange(true)) m_page->resolve(std::unexpected(std::string(UNANSWERED_TEXT)));
    }
    // The atomic exchange lets only the first of concurrent answers through.
    void resolve(Result<nlohmann::json> answer) override {
        if (!m_answered.exchange(true)) m_page->resolve(std::move(answer));
    }
    void resolve_json_text(std::string json_text) override {
        if (!m_answered.exchange(true)) m_page->resolve_json_text(std::move(json_text));
    }

private:
    ResponderPtr m_page;
    std::atomic<bool> m_answered{false};
};

void refuse(Responder& responder, std::string text) { responder.resolve(std::unexpected(std::move(text))); }

std::string not_found_text(std::string_view command) { return format_text("Command {} not found", command); }

// `command` and `responder` are the call's own, kept apart because the
// client's handler may move the call away.
void route(const PageCallRoutes& routes, std::string_view window_label, std::string_view page_url,
           const std::string& command, const ResponderPtr& responder, PageCall& call) {
    const AccessAuthority& authority = call.app->context().accessAuthority;
    const CallingPage page{.local = routes.is_app_page(page_url), .url = std::string(page_url)};

    if (command.starts_with(PLUGIN_COMMAND_PREFIX)) {
        if (!authority.admits_plugin_command(command, window_label, window_label, page))
            return refuse(*responder, acl_refusal_text(command));
        // Plugin bodies read call.payload, so the page's JSON text is parsed here and cleared;
        // client commands keep the text untouched.
        if (call.payload_json) {
            call.payload = parse_page_json(*call.payload_json);
            call.payload_json.reset();
        }
        if (!routes.plugin_commands.handle(call)) refuse(*responder, not_found_text(command));
        return;
    }
    if (!authority.admits_app_command(window_label, window_label, page))
        return refuse(*responder, acl_refusal_text(command));
    // An absent client handler, or one that declines the call, both answer "not found".
    if (!routes.client_commands || !routes.client_commands(call)) refuse(*responder, not_found_text(command));
}

}  // namespace

void answer_failures(std::string_view command, Responder& responder, const std::function<void()>& work) {
    try {
        // Whatever work throws becomes an error answer, and SingleAnswer ignores it if the work
        // had already answered.
        work();
    } catch (const std::exception& error) {
        refuse(responder, format_text("Command {} failed: {}", command, error.what()));
    } catch (...) {
        refuse(responder, format_text("Command {} failed", command));
    }
}

void handle_page_call(const PageCallRoutes& routes, std::string_view window_label, std::string_view page_url,
                      PageCall call) {
    // The call carries the wrapper from here on, so handlers, refusals and the destructor all
    // answer through it.
    const ResponderPtr responder = std::make_shared<SingleAnswer>(std::move(call.responder));
    call.responder = responder;
    // The lambda captures by reference, and the handler may move `call`, so the name is copied
    // first.
    const std::string command = call.command;
    answer_failures(command, *responder, [&] { route(routes, window_label, page_url, command, responder, call); });
}

}  // namespace quelm
