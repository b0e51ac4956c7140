/*
 * Keeps the app to one instance per app_id: the first process takes an exclusive flock on a lock
 * file in the user runtime folder and listens on a Unix socket beside it. A later process that
 * finds the lock held connects, sends its arguments and working directory as one JSON line, and
 * gets null back if a three-byte answer arrives. Each accepted connection is read asynchronously
 * and its message is passed to the handover callback. The returned InstanceSocket holds the lock
 * descriptor and the service until it is destroyed; destruction stops listening and removes the
 * socket file.
 */
#include "linux/instance_socket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <filesystem>

#include <nlohmann/json.hpp>

namespace quelm::linux_shell {
namespace {

// A line longer than this (1 MiB) is dropped without an answer, so the sender's hand_over returns
// false.
constexpr gsize MAX_HANDOVER_BYTES = 1 << 20;

std::filesystem::path runtime_folder() {
    const char* runtime = g_get_user_runtime_dir();
    return runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
}

// Heap-allocated and owned by the "incoming" signal closure, which deletes it when the handler is
// disconnected.
struct ServiceState {
    InstanceSocket::Handover on_handover;
};

void on_handover_read(GObject* source, GAsyncResult* result, gpointer data);

// One per accepted connection: it holds its own ref on the connection and owns the data stream
// until on_handover_read frees them all.
struct Connection {
    GSocketConnection* connection;
    GDataInputStream* input;
    ServiceState* state;
};

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* state = static_cast<ServiceState*>(data);
    GInputStream* raw = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    // The extra ref keeps the connection alive after this handler returns, until the async read
    // finishes.
    auto* pending = new Connection{G_SOCKET_CONNECTION(g_object_ref(connection)), g_data_input_stream_new(raw), state};
    g_data_input_stream_read_line_async(pending->input, G_PRIORITY_DEFAULT, nullptr, on_handover_read, pending);
    return TRUE;
}

void on_handover_read(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Connection*>(data);
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish(pending->input, result, &length, nullptr);
    // A null line (end of stream or read error) or an oversized one skips straight to cleanup.
    if (line && length <= MAX_HANDOVER_BYTES) {
        auto message = nlohmann::json::parse(line, nullptr, false);
        // Messages without an "args" array get no answer; non-string entries are skipped, and a
        // missing "cwd" becomes an empty string.
        if (message.is_object() && message.contains("args") && message["args"].is_array()) {
            std::vector<std::string> args;
            for (auto& arg : message["args"])
                if (arg.is_string()) args.push_back(arg.get<std::string>());
            std::string cwd = message.value("cwd", "");
            pending->state->on_handover(std::move(args), std::move(cwd));
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(pending->connection));
            // hand_over counts any three bytes as confirmation; their content is not checked.
            g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
        }
    }
    g_free(line);
    g_io_stream_close(G_IO_STREAM(pending->connection), nullptr, nullptr);
    g_object_unref(pending->input);
    g_object_unref(pending->connection);
    delete pending;
}

bool hand_over(const std::string& socket_path, const std::vector<std::string>& args) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
    if (!connection) return false;
    char* cwd = g_get_current_dir();
    // The replace handler substitutes invalid UTF-8 in arguments or cwd instead of throwing from
    // dump.
    std::string message = nlohmann::json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
    g_free(cwd);
    message += '\n';
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    bool sent = g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
    char answer[3] = {};
    gsize read = 0;
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    // If the stream ends before three bytes arrive, the holder refused or dropped the message, and
    // the caller runs on its own.
    bool confirmed = sent && g_input_stream_read_all(in, answer, sizeof answer, &read, nullptr, nullptr) && read == 3;
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    return confirmed;
}

}  // namespace

std::unique_ptr<InstanceSocket> InstanceSocket::claim_or_hand_over(const std::string& app_id,
                                                                   const std::vector<std::string>& args,
                                                                   Handover on_handover) {
    auto folder = runtime_folder();
    auto lock_path = folder / (app_id + ".lock");
    auto socket_path = (folder / (app_id + ".sock")).string();

    // If open fails, lock_fd stays negative: there is no handover attempt, and an instance is
    // returned that neither locks nor listens.
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // LOCK_NB makes a held lock fail at once instead of waiting for the other instance to quit.
    if (lock_fd >= 0 && flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd);
        if (hand_over(socket_path, args)) return nullptr;
        // The holder does not answer: run on our own rather than not at all.
        lock_fd = -1;
    }

    std::unique_ptr<InstanceSocket> instance(new InstanceSocket());
    instance->m_lock_fd = lock_fd;
    if (lock_fd < 0) return instance;
    // With the lock held, any existing socket file was left by an earlier holder, and binding
    // would fail while it exists.
    unlink(socket_path.c_str());
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                   G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    g_object_unref(address);
    if (!listening) {
        g_object_unref(service);
        return instance;
    }
    chmod(socket_path.c_str(), 0600);
    auto* state = new ServiceState{std::move(on_handover)};
    g_signal_connect_data(service, "incoming", G_CALLBACK(on_incoming), state,
                          [](gpointer data, GClosure*) { delete static_cast<ServiceState*>(data); }, GConnectFlags{});
    g_socket_service_start(service);
    instance->m_service = service;
    instance->m_socket_path = socket_path;
    return instance;
}

InstanceSocket::~InstanceSocket() {
    if (m_service) {
        g_socket_service_stop(G_SOCKET_SERVICE(m_service));
        g_object_unref(m_service);
        unlink(m_socket_path.c_str());
    }
    // Closing the descriptor releases the flock, so the next launch can claim it.
    if (m_lock_fd >= 0) close(m_lock_fd);
}

}  // namespace quelm::linux_shell
