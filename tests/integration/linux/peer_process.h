#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace quelm::testing {

using namespace std::chrono_literals;

// Runs the default main context until done() holds or the time is up; the
// bounded wait of every integration test here.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);
// Runs the default main context for a while, for "nothing more happens" checks.
void iterate_for(std::chrono::milliseconds duration);

std::string peer_script(std::string_view name);  // tests/support/peers/NAME

// A test peer: a child process that takes command lines on its standard input
// and prints one JSON object a line on its standard output.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    void send(const std::string& line);
    // The next line whose "event" is the given one; earlier lines are skipped.
    std::optional<nlohmann::json> wait_for(std::string_view event, std::chrono::milliseconds timeout = 5s);
    // Asks it to quit, then ends it for sure.
    void stop();

private:
    struct Lines {
        std::deque<nlohmann::json> lines;
        bool closed = false;
    };
    void read_next_line();

    GSubprocess* m_process = nullptr;
    GDataInputStream* m_stdout = nullptr;
    GCancellable* m_cancellable = nullptr;
    bool m_stopped = false;
    std::shared_ptr<Lines> m_lines = std::make_shared<Lines>();
};

}  // namespace quelm::testing
