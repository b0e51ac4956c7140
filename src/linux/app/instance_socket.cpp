#include "linux/app/instance_socket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/format_text.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

constexpr gsize MAX_HANDOVER_BYTES = 1 << 20;

std::filesystem::path runtime_folder() {
    const char* runtime = g_get_user_runtime_dir();
    return runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
}

// A second launch writes its line at once and reads its answer; a peer
// that has not done both this long after connecting is not one, and its
// connection is dropped.
constexpr guint SILENT_PEER_SECONDS = 10;
// How long a second launch waits for the running client to take its line:
// connecting, writing and reading its "ok" all within this.
constexpr guint HANDOVER_SECONDS = 5;
constexpr gsize READ_CHUNK_BYTES = 64 * 1024;

struct ServiceState {
    InstanceSocket::Handover on_handover;
};

// One peer's connection, read in chunks up to the first line end and never
// past MAX_HANDOVER_BYTES.
struct Connection {
    GPtr<GSocketConnection> connection;
    GPtr<GCancellable> cancellable;
    ServiceState* state = nullptr;
    std::string received;
    guint silence_timer = 0;

    ~Connection() {
        if (silence_timer) g_source_remove(silence_timer);
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    }
};

struct HandedOver {
    std::vector<std::string> args;
    std::string cwd;
    std::string activation_token;
};

std::string text_member(const nlohmann::json& message, const char* key) {
    auto member = message.find(key);
    return member != message.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The command line of a handover line, {"args": [text...], "cwd": text,
// "activation_token": text}: members of any other kind are left out; no args
// array, no handover.
std::optional<HandedOver> read_handover(std::string_view line) {
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    auto args = message.find("args");
    if (args == message.end() || !args->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& arg : *args)
        if (arg.is_string()) texts.push_back(arg.get<std::string>());
    return HandedOver{std::move(texts), text_member(message, "cwd"), text_member(message, "activation_token")};
}

void read_next_chunk(Connection* pending);

// The launcher took its answer, went away, or the time ran out: either way
// the connection is done.
void on_answer_written(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Connection> done(static_cast<Connection*>(data));
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
}

void on_chunk_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Connection> pending(static_cast<Connection*>(data));
    try {
        GErrorPtr error;
        GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, out_param(error)));
        gsize size = 0;
        const char* bytes = chunk ? static_cast<const char*>(g_bytes_get_data(chunk.get(), &size)) : nullptr;
        if (!bytes || size == 0) return;  // an error, the peer went silent, or it hung up without a line
        std::string_view text(bytes, size);
        auto line_end = text.find('\n');
        gsize kept = line_end == std::string_view::npos ? size : line_end;
        if (pending->received.size() + kept > MAX_HANDOVER_BYTES) return;
        pending->received.append(text.substr(0, kept));
        if (line_end == std::string_view::npos) {
            read_next_chunk(pending.release());
            return;
        }
        auto handover = read_handover(pending->received);
        if (!handover) return;
        pending->state->on_handover(std::move(handover->args), std::move(handover->cwd),
                                    std::move(handover->activation_token));
        // Written without waiting: a launcher that stops reading would hold
        // the event loop. The silence timer still bounds the connection.
        static constexpr char ANSWER[] = "ok\n";
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(pending->connection.get()));
        Connection* answering = pending.release();
        g_output_stream_write_all_async(out, ANSWER, sizeof ANSWER - 1, G_PRIORITY_DEFAULT,
                                        answering->cancellable.get(), on_answer_written, answering);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[instance] a handover failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "[instance] a handover failed\n");
    }
}

void read_next_chunk(Connection* pending) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(pending->connection.get()));
    g_input_stream_read_bytes_async(in, READ_CHUNK_BYTES, G_PRIORITY_DEFAULT, pending->cancellable.get(),
                                    on_chunk_read, pending);
}

gboolean on_peer_silent(gpointer data) {
    auto* pending = static_cast<Connection*>(data);
    pending->silence_timer = 0;
    g_cancellable_cancel(pending->cancellable.get());
    return G_SOURCE_REMOVE;
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    try {
        auto* pending = new Connection{.connection = retain(connection),
                                       .cancellable = adopt(g_cancellable_new()),
                                       .state = static_cast<ServiceState*>(data)};
        pending->silence_timer = g_timeout_add_seconds(SILENT_PEER_SECONDS, on_peer_silent, pending);
        read_next_chunk(pending);
    } catch (...) {
        // Out of memory: this peer is not served, the client goes on.
    }
    return TRUE;
}

// What became of a handover.
enum class HandoverOutcome { confirmed, no_listener, unanswered };

// The socket's time-out for what is left of the deadline, in whole seconds
// and at least one: GSocket counts in seconds.
void limit_to_deadline(GSocketConnection* connection, gint64 deadline_us) {
    gint64 left_us = deadline_us - g_get_monotonic_time();
    guint seconds = left_us <= 0 ? 1 : static_cast<guint>((left_us + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC);
    g_socket_set_timeout(g_socket_connection_get_socket(connection), seconds);
}

HandoverOutcome hand_over(const std::string& socket_path, const std::vector<std::string>& args,
                   const std::string& activation_token) {
    gint64 deadline_us = g_get_monotonic_time() + HANDOVER_SECONDS * G_USEC_PER_SEC;
    auto client = adopt(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), HANDOVER_SECONDS);
    auto address = adopt(g_unix_socket_address_new(socket_path.c_str()));
    GErrorPtr error;
    auto connection =
        adopt(g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, out_param(error)));
    if (!connection)
        return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? HandoverOutcome::unanswered
                                                                              : HandoverOutcome::no_listener;
    std::string cwd = take_string(g_get_current_dir());
    std::string message = nlohmann::json{{"args", args}, {"cwd", cwd}, {"activation_token", activation_token}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    message += '\n';
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    limit_to_deadline(connection.get(), deadline_us);
    bool sent = g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
    char answer[3] = {};
    gsize read = 0;
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
    if (sent) limit_to_deadline(connection.get(), deadline_us);
    bool confirmed = sent && g_input_stream_read_all(in, answer, sizeof answer, &read, nullptr, nullptr) && read == 3;
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return confirmed ? HandoverOutcome::confirmed : HandoverOutcome::unanswered;
}

}  // namespace

Result<std::unique_ptr<InstanceSocket>> InstanceSocket::claim_or_hand_over(const std::string& app_id,
                                                                           const std::vector<std::string>& args,
                                                                           const std::string& activation_token,
                                                                           Handover on_handover) {
    auto folder = runtime_folder();
    auto lock_path = folder / (app_id + ".lock");
    auto socket_path = (folder / (app_id + ".sock")).string();

    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd >= 0 && flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd);
        switch (hand_over(socket_path, args, activation_token)) {
        case HandoverOutcome::confirmed: return nullptr;
        case HandoverOutcome::unanswered:
            // A client that holds the lock but is stopped or hung: a second
            // one beside it would share its profile, so this launch ends.
            return std::unexpected(
                format_text("[instance] the running client did not take this launch within {} s (stopped or hung?); "
                            "this launch ends",
                            HANDOVER_SECONDS));
        case HandoverOutcome::no_listener:
            // The holder has no socket: run on our own rather than not at all.
            lock_fd = -1;
            break;
        }
    }

    std::unique_ptr<InstanceSocket> instance(new InstanceSocket());
    instance->m_lock_fd = lock_fd;
    if (lock_fd < 0) return instance;
    unlink(socket_path.c_str());
    auto service = adopt(g_socket_service_new());
    auto address = adopt(g_unix_socket_address_new(socket_path.c_str()));
    bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                                   G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr,
                                                   nullptr);
    if (!listening) return instance;
    chmod(socket_path.c_str(), 0600);
    connect_with_data(service.get(), "incoming", G_CALLBACK(on_incoming),
                      CallbackData<ServiceState>::make(ServiceState{std::move(on_handover)}));
    g_socket_service_start(service.get());
    instance->m_service = std::move(service);
    instance->m_socket_path = socket_path;
    return instance;
}

InstanceSocket::~InstanceSocket() {
    if (m_service) {
        g_socket_service_stop(m_service.get());
        m_service.reset();
        unlink(m_socket_path.c_str());
    }
    if (m_lock_fd >= 0) close(m_lock_fd);
}

}  // namespace quelm::linux_shell
