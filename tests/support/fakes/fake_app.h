/*
 * An AppHandle for tests: events, listeners, exit requests, posted work and held tasks sit behind
 * one mutex, while windows, trays and ports are plain public fields the test fills before use.
 * Work posted to main waits in a queue until run_posted; spawned tasks run inline unless
 * hold_tasks is set, then wait for run_held_tasks. Each port accessor aborts when the test left
 * that port null. InlineMainApp instead runs posted work at once on the posting thread.
 */
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ports/app_handle.h"

namespace quelm::testing {

// The real built-in context, built once for all tests.
const AppContext& shared_app_context();

// An AppHandle for unit tests: records events and exit requests, runs posted
// work when asked, and hands out whichever fake ports a test plugs in.
class FakeApp : public AppHandle {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    const AppContext& context() const override { return shared_app_context(); }

    void broadcast_event(std::string_view name, const nlohmann::json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(name), payload});
    }
    void listen_app_event(std::string name, std::function<void(const std::string&)> handler) override {
        std::lock_guard lock(m_mutex);
        m_listeners.emplace_back(std::move(name), std::move(handler));
    }
    // Handlers are copied under the lock and called after it is released, so a handler may itself
    // listen or emit without deadlocking on the non-recursive mutex; every listener with that name
    // runs, in registration order.
    void emit_app_event(std::string_view name, const std::string& payload_json) override {
        std::vector<std::function<void(const std::string&)>> matching;
        {
            std::lock_guard lock(m_mutex);
            for (auto& [listened, handler] : m_listeners)
                if (listened == name) matching.push_back(handler);
        }
        for (auto& handler : matching) handler(payload_json);
    }

    // windows and trays are read without the lock; an unknown label gives nullptr.
    std::shared_ptr<WindowPort> find_window_by_label(std::string_view label) override {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second;
    }
    std::shared_ptr<TrayPort> find_tray_icon(std::string_view id) override {
        auto it = trays.find(std::string(id));
        return it == trays.end() ? nullptr : it->second;
    }
    // Options are kept in built_trays without the lock, and the call always succeeds.
    Status build_tray_icon(TrayIconOptions options) override {
        built_trays.push_back(std::move(options));
        return {};
    }

    void request_app_exit(int code) override {
        std::lock_guard lock(m_mutex);
        m_exit_requests.push_back(code);
    }
    void post_to_main(std::function<void()> fn) override {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(fn));
    }
    // Tasks run inline unless a test holds them to run later.
    void spawn_task(std::function<void()> fn) override {
        // Inline tasks run on the caller's thread without taking the lock.
        if (!hold_tasks) return fn();
        std::lock_guard lock(m_mutex);
        m_held_tasks.push_back(std::move(fn));
    }
    void run_held_tasks() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            // The queue is swapped out under the lock and run outside it, so a task spawned while
            // these run waits for the next call.
            tasks.swap(m_held_tasks);
        }
        for (auto& task : tasks) task();
    }
    // Blocking work always runs inline, whatever hold_tasks says.
    void spawn_blocking(std::function<void()> fn) override { fn(); }

    std::vector<std::string> process_args() const override { return args; }

    void set_process_app_id(std::string_view app_id) override { process_app_id = std::string(app_id); }

    void register_app_identity(std::string_view display_name, const std::filesystem::path& icon_path) override {
        std::lock_guard lock(m_mutex);
        registered_identities.emplace_back(std::string(display_name), icon_path);
    }

    KnownFolders& known_folders() override { return deref(known_folders_port); }
    Notifier& notifier() override { return deref(notifier_port); }
    SoundPlayer& sound() override { return deref(sound_port); }
    FileManager& file_manager() override { return deref(file_manager_port); }
    HttpClient& http() override { return deref(http_port); }
    ClipboardPort& clipboard() override { return deref(clipboard_port); }
    FolderPicker& folder_picker() override { return deref(folder_picker_port); }
    SidecarLauncher& sidecars() override { return deref(sidecar_port); }
    IdleClock& idle_clock() override { return deref(idle_clock_port); }

    // Runs everything posted to the "main thread" so far, in order.
    void run_posted() {
        // Pops one item at a time and runs it with the lock released, so work posted by a running
        // item also runs before this returns; only an empty queue ends the loop.
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(m_mutex);
                if (m_posted.empty()) return;
                fn = std::move(m_posted.front());
                m_posted.pop_front();
            }
            fn();
        }
    }
    std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<int> exit_requests() const {
        std::lock_guard lock(m_mutex);
        return m_exit_requests;
    }

    // Plug-in points for tests.
    bool hold_tasks = false;
    std::vector<std::string> args{"quelm"};
    std::map<std::string, std::shared_ptr<WindowPort>> windows;
    std::map<std::string, std::shared_ptr<TrayPort>> trays;
    std::vector<TrayIconOptions> built_trays;
    std::vector<std::pair<std::string, std::filesystem::path>> registered_identities;
    std::string process_app_id;
    KnownFolders* known_folders_port = nullptr;
    Notifier* notifier_port = nullptr;
    SoundPlayer* sound_port = nullptr;
    FileManager* file_manager_port = nullptr;
    HttpClient* http_port = nullptr;
    ClipboardPort* clipboard_port = nullptr;
    FolderPicker* folder_picker_port = nullptr;
    SidecarLauncher* sidecar_port = nullptr;
    IdleClock* idle_clock_port = nullptr;

private:
    template <typename Port>
    static Port& deref(Port* port) {
        if (!port) std::abort();  // the test did not plug this port in
        return *port;
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> m_listeners;
    std::vector<int> m_exit_requests;
    std::deque<std::function<void()>> m_posted;
    std::deque<std::function<void()>> m_held_tasks;
};

// The "main thread" is whichever thread posts: posted work runs at once.
class InlineMainApp : public FakeApp {
public:
    // Nothing is queued, so run_posted finds no work.
    void post_to_main(std::function<void()> fn) override { fn(); }
};

}  // namespace quelm::testing
