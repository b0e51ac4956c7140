/*
 * Helpers for integration tests that talk to the session bus. iterate_until pumps the default main
 * context between checks, and iterate_for pumps it for a fixed span. name_has_owner asks the bus
 * daemon over a connection opened once per process. BusPeer launches a Python peer, waits until
 * its bus name is owned, and on stop waits until the name is released again. ScopedEnv restores a
 * variable when it goes out of scope. read_json_lines reads the records peers leave behind.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quelm::testing {

// Runs the default main context, where the adapters' bus callbacks arrive,
// until done() holds or the time is up. Answers done().
inline bool iterate_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // done() is checked before the deadline, so a condition that already holds returns true even
    // with a zero limit.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Dispatches every pending event without blocking, then sleeps 5 ms so a peer in another
        // process can answer.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Lets whatever is under way on the bus arrive.
inline void iterate_for(std::chrono::milliseconds span) {
    // done never holds, so this always runs the whole span and the false result is ignored.
    iterate_until([] { return false; }, span);
}

inline GDBusConnection* session_bus() {
    // Connected on the first call and kept for the process. Errors are not reported, and the
    // pointer is null when no session bus can be reached.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

inline bool name_has_owner(const char* name) {
    // Answers with a 2 s timeout; any failure of the call counts as the name having no owner.
    GVariant* reply = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied before setenv, which may change what getenv's pointer refers to.
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the string passed in must outlive this object.
    const char* m_name;
    std::optional<std::string> m_old;
};

// One line of JSON per recorded call.
inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    std::string line;
    // Blank lines are skipped; a line that is not JSON makes nlohmann::json::parse throw.
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// A test peer (tests/support/peers/NAME.py) that owns a name on the test bus
// while it runs.
class BusPeer {
public:
    BusPeer(const std::string& script, const char* bus_name, std::vector<std::string> args) : m_bus_name(bus_name) {
        std::vector<std::string> argv_text{"/usr/bin/python3", QUELM_SOURCE_DIR "/tests/support/peers/" + script};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The char pointers point into argv_text, which stays alive until posix_spawn has
        // returned.
        for (auto& arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // On failure m_pid stays -1, so stop() later does nothing.
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
        EXPECT_GT(m_pid, 0) << "could not start " << script;
        // Waits up to the default 10 s, so the test starts talking only once the peer has
        // registered its name.
        EXPECT_TRUE(iterate_until([&] { return name_has_owner(bus_name); })) << script << " did not take " << bus_name;
    }
    ~BusPeer() { stop(); }
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    void stop() {
        // A second stop(), or one after a failed spawn, returns here.
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status;
        // Reaps the child so that no zombie is left behind.
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        // Waits for the bus to drop the name, so the next test that starts a peer for the same
        // name finds it free.
        iterate_until([&] { return !name_has_owner(m_bus_name); });
    }

private:
    pid_t m_pid = -1;
    const char* m_bus_name;
};

}  // namespace quelm::testing
