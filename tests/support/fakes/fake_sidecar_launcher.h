/*
 * Fakes the encoder launcher. spawn makes a FakeProcess and runs the test's behaviour against it
 * on a new thread, while the code under test reads its events and kills it through the port's
 * interfaces. A FakeProcess is an event queue under a mutex and condition variable. The behaviour
 * emits events and ends with terminate or close, and the reader blocks in next until something
 * arrives. Kills are only counted, so a behaviour can wait for one and choose how to answer.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ports/sidecar_process.h"

namespace quelm::testing {

// A stand-in for one encoder process: its behaviour runs on a thread of its
// own and talks through the same kind of channel as the real launcher.
class FakeProcess {
public:
    explicit FakeProcess(std::vector<std::string> args) : args(std::move(args)) {}

    void emit(SidecarEvent::Kind kind, std::string data) {
        std::lock_guard lock(m_mutex);
        // Events after the channel closed are dropped, so nothing follows a Terminated event.
        if (m_closed) return;
        m_events.push_back({kind, std::move(data), {}, {}});
        m_changed.notify_all();
    }
    // Ends the channel without a termination event, as a broken reader would.
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    void terminate(std::optional<int> exit_code, std::optional<int> signal = {}) {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_events.push_back({SidecarEvent::Kind::Terminated, {}, exit_code, signal});
        m_closed = true;
        m_changed.notify_all();
    }
    std::optional<SidecarEvent> next() {
        std::unique_lock lock(m_mutex);
        // Blocks until an event is queued or the channel is closed. Queued events are still
        // delivered after close, and nullopt comes only once the queue is drained.
        m_changed.wait(lock, [&] { return !m_events.empty() || m_closed; });
        if (m_events.empty()) return std::nullopt;
        auto event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }
    // Only counts and wakes waiters; the channel stays open until the behaviour terminates or
    // closes it.
    void kill() {
        std::lock_guard lock(m_mutex);
        ++m_kills;
        m_changed.notify_all();
    }
    // True when killed before the time-out.
    bool wait_for_kill(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_kills > 0; });
    }
    int kills() const {
        std::lock_guard lock(m_mutex);
        return m_kills;
    }

    const std::vector<std::string> args;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SidecarEvent> m_events;
    bool m_closed = false;
    int m_kills = 0;
};

class FakeSidecarLauncher : public SidecarLauncher {
public:
    using Behaviour = std::function<void(FakeProcess&)>;

    explicit FakeSidecarLauncher(Behaviour behaviour) : m_behaviour(std::move(behaviour)) {}
    // Blocks until every behaviour has returned, so a behaviour that never finishes keeps the test
    // from ending.
    ~FakeSidecarLauncher() override {
        for (auto& thread : m_threads) thread.join();
    }

    Result<SidecarCommand> resolve(std::string_view name) override {
        if (resolve_error) return std::unexpected(*resolve_error);
        // Any name resolves to a path under /fake with no arguments; for example, "encoder" gives
        // /fake/encoder.
        return SidecarCommand{std::filesystem::path("/fake") / std::string(name), {}};
    }

    Result<RunningSidecar> spawn(const SidecarCommand& command) override {
        if (spawn_error) return std::unexpected(*spawn_error);
        auto process = std::make_shared<FakeProcess>(command.args);
        // on_spawn runs on the caller's thread before the behaviour thread exists, so events it
        // emits are queued first.
        if (on_spawn) on_spawn(*process);
        {
            std::lock_guard lock(m_mutex);
            m_processes.push_back(process);
            m_threads.emplace_back([behaviour = m_behaviour, process] { behaviour(*process); });
        }
        // Both handles share the one FakeProcess. kill_error is copied now, so changing it later
        // affects only later spawns.
        return RunningSidecar{std::make_unique<Events>(process), std::make_unique<Child>(process, kill_error)};
    }

    std::vector<std::shared_ptr<FakeProcess>> processes() const {
        std::lock_guard lock(m_mutex);
        return m_processes;
    }

    std::optional<std::string> resolve_error;
    std::optional<std::string> spawn_error;
    std::optional<std::string> kill_error;
    // Runs at the start of the process, before spawn returns.
    std::function<void(FakeProcess&)> on_spawn;

private:
    struct Events : SidecarEvents {
        explicit Events(std::shared_ptr<FakeProcess> p) : process(std::move(p)) {}
        std::optional<SidecarEvent> next() override { return process->next(); }
        std::shared_ptr<FakeProcess> process;
    };
    struct Child : SidecarChild {
        Child(std::shared_ptr<FakeProcess> p, std::optional<std::string> error)
            : process(std::move(p)), kill_error(std::move(error)) {}
        // A refused kill is not counted, so wait_for_kill keeps waiting.
        Status kill() override {
            if (kill_error) return std::unexpected(*kill_error);
            process->kill();
            return {};
        }
        std::shared_ptr<FakeProcess> process;
        std::optional<std::string> kill_error;
    };

    Behaviour m_behaviour;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeProcess>> m_processes;
    std::vector<std::thread> m_threads;
};

}  // namespace quelm::testing
