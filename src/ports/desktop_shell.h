#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ports/app_handle.h"
#include "base/status.h"

namespace quelm {

struct AppContext;

// Delivers the one answer of a page call: a JSON value, or the error text
// that rejects the call. May be called from any thread; a responder dropped
// without an answer rejects the call, so the page never waits forever.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(Result<nlohmann::json> answer) = 0;
    // A successful answer already written as JSON text, sent as it is (so
    // the page sees the members in the writer's order).
    virtual void resolve_json_text(std::string json_text) { resolve(nlohmann::json::parse(json_text)); }
};
using ResponderPtr = std::shared_ptr<Responder>;

// One page call as the bridge hands it to the client's command handler.
struct PageCall {
    std::string command;
    nlohmann::json payload;        // normally an object of named arguments
    // The payload as the page sent it, when it has not been parsed yet; the
    // command handler parses it where the work runs (large media payloads
    // are parsed on a worker, not on the event loop).
    std::optional<std::string> payload_json;
    bool bytes_payload = false;    // the page sent raw bytes instead of JSON
    // The calling window; null when the calling web view is not a web-view
    // window of its own (then reading the window fails).
    std::shared_ptr<WindowPort> window;
    AppHandlePtr app;
    ResponderPtr responder;
};

enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    std::shared_ptr<WindowPort> window;
    std::function<void()> veto_close;  // cancels a requested close
};

using SecondInstanceCallback =
    std::function<void(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

// A plugin of the desktop shell, with the options the client gives it. The
// order in which plugins are added is the order in which they start.
struct Plugin {
    std::string name;
    SecondInstanceCallback on_second_instance;  // "single-instance"
    std::vector<std::string> launch_args;        // "autostart"
};

using SetupHook = std::function<Status(const AppHandlePtr& app)>;
using WindowEventHook = std::function<void(AppHandle& app, const WindowEvent& event)>;
// Returns whether the call was handled (and so answered, now or later).
using CommandHandler = std::function<bool(PageCall& call)>;

class AppBuilder {
public:
    AppBuilder& add_plugin(Plugin plugin) {
        m_plugins.push_back(std::move(plugin));
        return *this;
    }
    AppBuilder& setup(SetupHook hook) {
        m_setup = std::move(hook);
        return *this;
    }
    AppBuilder& on_window_event(WindowEventHook hook) {
        m_window_event = std::move(hook);
        return *this;
    }
    AppBuilder& invoke_handler(CommandHandler handler) {
        m_command_handler = std::move(handler);
        return *this;
    }

    const std::vector<Plugin>& plugins() const { return m_plugins; }
    const SetupHook& setup_hook() const { return m_setup; }
    const WindowEventHook& window_event_hook() const { return m_window_event; }
    const CommandHandler& command_handler() const { return m_command_handler; }

private:
    std::vector<Plugin> m_plugins;
    SetupHook m_setup;
    WindowEventHook m_window_event;
    CommandHandler m_command_handler;
};

inline AppBuilder new_app_builder() { return {}; }

// Builds the application and runs the event loop on the calling thread.
// Returns only when building or starting fails; the process otherwise ends
// from inside the loop (an exit request, or a second launch handing over).
// The desktop adapter provides it; main() hands it to the shell.
using AppRunner = std::function<Status(AppBuilder builder, AppContext context)>;

}  // namespace quelm
