/*
 * Drives a test peer child process over pipes and runs the GLib default main context in bounded
 * steps for the integration tests. The constructor starts the process with stdin and stdout piped
 * and begins a chain of async line reads. Each completed line is parsed as JSON into a shared
 * Lines queue, which wait_for drains from the front, dropping lines until one has the wanted
 * "event". The read callback holds only a weak pointer and its own cancellable reference, so the
 * chain can end after the PeerProcess is gone. stop sends "quit" and falls back to a forced exit,
 * and the destructor calls it before cancelling the read.
 */
#include "integration/linux/peer_process.h"

#include <csignal>
#include <stdexcept>

namespace quelm::testing {

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A ticking source, so that a blocking iteration wakes to look at the clock.
    guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // done is checked once before any iteration, so a condition that already holds returns at
    // once, and a zero timeout still gives one check.
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    // The tick is removed before returning, so it does not keep waking later iterations.
    g_source_remove(tick);
    return ok;
}

void iterate_for(std::chrono::milliseconds duration) {
    // The condition never holds, so this always runs the loop for the whole duration.
    iterate_until([] { return false; }, duration);
}

std::string peer_script(std::string_view name) {
    return std::string(QUELM_SOURCE_DIR) + "/tests/support/peers/" + std::string(name);
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    // A peer that died must fail the test, not kill it through a write.
    signal(SIGPIPE, SIG_IGN);
    // The pointers borrow from argv's strings, which outlive the spawn call; GLib expects the
    // array to end with nullptr.
    std::vector<const gchar*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    // Stderr is not piped, so it is inherited and the peer's diagnostics go to the test's own
    // stderr.
    m_process = g_subprocess_newv(args.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                  &error);
    if (!m_process) {
        // The message lives inside the GError, so it is copied before the error is freed.
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start peer: " + text);
    }
    m_stdout = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
    m_cancellable = g_cancellable_new();
    // Must come after m_stdout and m_cancellable are set, because the first read uses both.
    read_next_line();
}

PeerProcess::~PeerProcess() {
    // stop runs while the read chain is still live; cancelling afterwards makes the pending read
    // finish with no line, which frees its PendingRead.
    stop();
    g_cancellable_cancel(m_cancellable);
    g_object_unref(m_cancellable);
    g_object_unref(m_stdout);
    g_object_unref(m_process);
}

namespace {

// State of one read chain: on_line gets every line and finally nullptr, and the chain keeps its
// own cancellable reference so it can outlive the PeerProcess.
struct PendingRead {
    std::function<void(const gchar*)> on_line;
    GCancellable* cancellable;
};

void read_line(GDataInputStream* stream, PendingRead* read);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<PendingRead*>(data);
    // Returns nullptr at end of stream, on error or once cancelled; errors are not told apart.
    gchar* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
    // The callback sees the line before it is freed; a nullptr tells it the stream has closed.
    read->on_line(line);
    if (!line) {
        g_object_unref(read->cancellable);
        delete read;
        return;
    }
    g_free(line);
    // Only one read is outstanding at a time, so lines reach the queue in the order the peer
    // printed them.
    read_line(G_DATA_INPUT_STREAM(source), read);
}

void read_line(GDataInputStream* stream, PendingRead* read) {
    g_data_input_stream_read_line_async(stream, G_PRIORITY_DEFAULT, read->cancellable, on_line, read);
}

}  // namespace

void PeerProcess::read_next_line() {
    // After the PeerProcess is destroyed the weak pointer no longer locks, and lines still
    // arriving are dropped.
    std::weak_ptr<Lines> weak = m_lines;
    // The reader outlives the peer object until its cancelled read returns.
    auto* read = new PendingRead{nullptr, G_CANCELLABLE(g_object_ref(m_cancellable))};
    read->on_line = [weak](const gchar* line) {
        auto lines = weak.lock();
        if (!lines) return;
        if (!line) {
            lines->closed = true;
            return;
        }
        // Parsing without exceptions; a line that is not JSON comes back discarded and is skipped.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) lines->lines.push_back(std::move(parsed));
    };
    read_line(m_stdout, read);
}

void PeerProcess::send(const std::string& line) {
    // Write and flush errors are dropped; a dead peer shows up only as a later wait_for that times
    // out.
    std::string text = line + "\n";
    GOutputStream* in = g_subprocess_get_stdin_pipe(m_process);
    g_output_stream_write_all(in, text.data(), text.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(in, nullptr, nullptr);
}

std::optional<nlohmann::json> PeerProcess::wait_for(std::string_view event, std::chrono::milliseconds timeout) {
    std::optional<nlohmann::json> found;
    iterate_until(
        [&] {
            // Lines are consumed as they are examined, so a skipped line is gone for later calls.
            // Example: with ready, registered and properties queued, waiting for properties drops
            // the other two.
            while (!m_lines->lines.empty()) {
                auto line = std::move(m_lines->lines.front());
                m_lines->lines.pop_front();
                if (line.value("event", "") == event) {
                    found = std::move(line);
                    return true;
                }
            }
            // A closed stream with nothing left ends the wait early, and found stays empty.
            return m_lines->closed;
        },
        timeout);
    return found;
}

void PeerProcess::stop() {
    // A second call, such as the destructor's after an explicit stop, does nothing.
    if (m_stopped) return;
    m_stopped = true;
    send("quit");
    auto ended = std::make_shared<bool>(false);
    g_subprocess_wait_async(
        m_process, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            // The flag lives in a heap copy of the shared pointer handed to the callback, so a
            // wait that completes after stop has returned still writes to live memory; the
            // unique_ptr deletes that copy.
            std::unique_ptr<std::shared_ptr<bool>> ended(static_cast<std::shared_ptr<bool>*>(data));
            **ended = true;
        },
        new std::shared_ptr<bool>(ended));
    if (!iterate_until([&] { return *ended; }, 3s)) {
        // No exit within three seconds: kill the peer and block until it is reaped.
        g_subprocess_force_exit(m_process);
        g_subprocess_wait(m_process, nullptr, nullptr);
    }
}

}  // namespace quelm::testing
