/*
 * Shared helpers for the Linux integration tests: a local HTTP server process whose ports are read
 * from its first output line, the byte pattern that server sends, loops that run the default GLib
 * main context until a condition holds or a future is ready, a shell command run on a worker
 * thread, and a FakeApp whose tasks get real threads and whose main-thread work is queued on the
 * GLib loop. Waiting is done by pumping the main context, so that dialogs, clipboard and posted
 * work keep running on the test's thread while something else finishes.
 */
#pragma once

#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fakes/fake_app.h"

// Declared for posix_spawn, which passes this process's environment to the server unchanged.
extern char** environ;

namespace quelm::testing {

// tests/support/peers/http_server.py, started for one test and stopped
// with it.
class HttpServerPeer {
public:
    HttpServerPeer() {
        int out[2];
        // If the pipe cannot be made, m_pid stays -1 and m_http 0, so running() reports false.
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The child keeps only the write end as its stdout; the parent closes its own write end
        // below so that reading sees end-of-file once the server exits.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = QUELM_SOURCE_DIR "/tests/support/peers/http_server.py";
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), nullptr};
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);

        // The first line names the ports; give the server ten seconds.
        std::string line;
        pollfd waiting{out[0], POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Reads until a newline arrives, the server's output ends (read returns 0 or less), or ten
        // seconds pass; poll waits at most 100 ms per round so the deadline keeps being checked. A
        // failed spawn sets m_pid to -1 and skips the loop entirely.
        while (m_pid > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&waiting, 1, 100) <= 0) continue;
            char buffer[256];
            ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        // Parsing with exceptions off yields a discarded value on incomplete or bad input, which
        // is not an object, leaving m_http at 0. For a line such as {"http": 8000, "https": 8443}
        // both ports are set and untrusted stays empty.
        auto ports = nlohmann::json::parse(line, nullptr, false);
        if (ports.is_object()) {
            m_http = ports.value("http", 0);
            if (ports["https"].is_number()) m_https = ports["https"].get<int>();
            if (ports["untrusted"].is_number()) m_untrusted = ports["untrusted"].get<int>();
        }
    }
    ~HttpServerPeer() {
        // Terminates and reaps the server so no child outlives the test; with no server started
        // there is nothing to stop.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    HttpServerPeer(const HttpServerPeer&) = delete;
    HttpServerPeer& operator=(const HttpServerPeer&) = delete;

    // True only once the server has named a non-zero HTTP port.
    bool running() const { return m_http != 0; }
    std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_http) + path; }
    std::optional<std::string> https(const std::string& path) const {
        if (!m_https) return std::nullopt;
        return "https://127.0.0.1:" + std::to_string(*m_https) + path;
    }
    std::optional<std::string> untrusted(const std::string& path) const {
        if (!m_untrusted) return std::nullopt;
        return "https://127.0.0.1:" + std::to_string(*m_untrusted) + path;
    }

private:
    pid_t m_pid = -1;
    int m_http = 0;
    std::optional<int> m_https;
    std::optional<int> m_untrusted;
};

// The byte at offset i of the server's /size/N, /slow/N and /cut/N bodies.
inline std::string server_pattern(std::size_t length) {
    std::string bytes(length, '\0');
    // Offsets 0 to 250 hold bytes 0 to 250, offset 251 wraps to 0 and offset 252 to 1, so a
    // shifted or dropped chunk shows up as a mismatch.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// Runs the default main context until `done` or the time is up.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // done is checked before the deadline, so a condition already true succeeds even with a
        // zero limit; time is only checked between iterations.
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A non-blocking iteration; when it dispatched nothing the thread sleeps 2 ms rather than
        // spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

template <typename T>
bool pump_until_ready(std::future<T>& future, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // A zero wait only polls the future, so the main loop keeps being pumped while the other
    // thread works.
    return pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
}

struct CommandOutput {
    int status = -1;
    std::string out;
};

// A shell command run on its own thread, so that the main loop can keep
// serving (the clipboard, a dialog) while it runs.
inline std::future<CommandOutput> run_command_async(std::string command) {
    return std::async(std::launch::async, [command = std::move(command)] {
        CommandOutput result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return result;
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
        // pclose gives the wait status of the shell, not its bare exit code; status stays -1 when
        // popen fails.
        result.status = ::pclose(pipe);
        return result;
    });
}

// An application whose main thread is the test's own, running the GLib
// loop, with real threads for tasks.
class GlibTestApp : public FakeApp {
public:
    ~GlibTestApp() override {
        // Destruction blocks until every task thread started through this app has returned.
        std::lock_guard lock(m_threads_mutex);
        for (auto& thread : m_threads) thread.join();
    }
    void post_to_main(std::function<void()> fn) override {
        // The function is moved to the heap because the C callback gets only a pointer; the
        // destroy notify deletes it once the one-shot source (G_SOURCE_REMOVE) is done with it.
        auto* work = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            work, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    // Both kinds of work get a thread of their own each, joined only when the app is destroyed.
    void spawn_task(std::function<void()> fn) override { start(std::move(fn)); }
    void spawn_blocking(std::function<void()> fn) override { start(std::move(fn)); }

private:
    void start(std::function<void()> fn) {
        std::lock_guard lock(m_threads_mutex);
        m_threads.emplace_back(std::move(fn));
    }
    std::mutex m_threads_mutex;
    std::vector<std::thread> m_threads;
};

}  // namespace quelm::testing
