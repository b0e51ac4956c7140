// Sidecars started with fork and exec: no shell, each argument one argv
// entry, standard input from /dev/null, standard output and standard error on
// pipes that one thread per process reads, and every other descriptor closed
// in the child. The thread also waits for the end through a pidfd, so a kill
// never reaches a recycled process id. A sidecar never outlives the client.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/format_text.h"
#include "base/io_error_text.h"
#include "linux/io/posix_sidecar_launcher.h"

extern char** environ;

namespace quelm::linux_shell {
namespace {

// A pending line longer than this is handed on without waiting for its end.
constexpr std::size_t MAX_PENDING_LINE = 64 * 1024;

class EventChannel {
public:
    void push(SidecarEvent event) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_ready.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }
    std::optional<SidecarEvent> next() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_events.empty() || m_closed; });
        if (m_events.empty()) return std::nullopt;
        SidecarEvent event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<SidecarEvent> m_events;
    bool m_closed = false;
};

class ChannelReceiver : public SidecarEvents {
public:
    explicit ChannelReceiver(std::shared_ptr<EventChannel> channel) : m_channel(std::move(channel)) {}
    std::optional<SidecarEvent> next() override { return m_channel->next(); }

private:
    std::shared_ptr<EventChannel> m_channel;
};

// The pidfd outlives both the reading thread and the child handle.
struct ProcessRef {
    explicit ProcessRef(int fd) : pidfd(fd) {}
    ~ProcessRef() { ::close(pidfd); }
    ProcessRef(const ProcessRef&) = delete;
    ProcessRef& operator=(const ProcessRef&) = delete;
    const int pidfd;
};

class PidfdChild : public SidecarChild {
public:
    explicit PidfdChild(std::shared_ptr<ProcessRef> process) : m_process(std::move(process)) {}
    Status kill() override {
        // After the reap the pidfd still names the old process, so ESRCH
        // simply means it has ended.
        if (pidfd_send_signal(m_process->pidfd, SIGKILL, nullptr, 0) == 0 || errno == ESRCH) return ok();
        return std::unexpected(io_error_text(last_system_error()));
    }

private:
    std::shared_ptr<ProcessRef> m_process;
};

// One output stream of the child, handed on in line-aligned pieces so that a
// reader never sees half a line.
struct StreamPipe {
    int fd = -1;
    SidecarEvent::Kind kind;
    std::string pending;

    void hand_on(EventChannel& channel, bool everything) {
        std::size_t end = everything ? pending.size() : pending.rfind('\n');
        if (end == std::string::npos) {
            if (pending.size() < MAX_PENDING_LINE) return;
            end = pending.size();
        } else if (!everything) {
            ++end;
        }
        if (end == 0) return;
        channel.push({kind, pending.substr(0, end), std::nullopt, std::nullopt});
        pending.erase(0, end);
    }

    // Reads what is there. False once the stream has ended (or failed).
    bool read_available(EventChannel& channel) {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                pending.append(buffer, static_cast<std::size_t>(n));
                hand_on(channel, false);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n < 0)
                channel.push({SidecarEvent::Kind::Error, io_error_text(last_system_error()), std::nullopt, std::nullopt});
            finish(channel);
            return false;
        }
    }

    void finish(EventChannel& channel) {
        hand_on(channel, true);
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

void pump_process(StreamPipe out, StreamPipe err, std::shared_ptr<ProcessRef> process,
                  std::shared_ptr<EventChannel> channel) {
    StreamPipe* streams[] = {&out, &err};
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        StreamPipe* polled[2];
        for (StreamPipe* s : streams) {
            if (s->fd < 0) continue;
            polled[count] = s;
            fds[count++] = {s->fd, POLLIN, 0};
        }
        fds[count] = {process->pidfd, POLLIN, 0};
        int ready = ::poll(fds, count + 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            channel->push({SidecarEvent::Kind::Error, io_error_text(last_system_error()), std::nullopt, std::nullopt});
            break;
        }
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].revents) polled[i]->read_available(*channel);
        if (fds[count].revents) break;  // the process has ended
    }
    // What the process wrote before it ended is in the pipes; a descendant
    // that keeps them open must not hold up the end, so read only what is
    // there.
    for (StreamPipe* s : streams) {
        if (s->fd >= 0) s->read_available(*channel);
        s->finish(*channel);
    }
    siginfo_t info{};
    SidecarEvent ended{SidecarEvent::Kind::Terminated, {}, std::nullopt, std::nullopt};
    int rc;
    do {
        rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process->pidfd), &info, WEXITED);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        if (info.si_code == CLD_EXITED)
            ended.exit_code = info.si_status;
        else
            ended.signal = info.si_status;
    } else {
        channel->push({SidecarEvent::Kind::Error, io_error_text(last_system_error()), std::nullopt, std::nullopt});
    }
    channel->push(std::move(ended));
    channel->close();
}

class Fd {
public:
    Fd() = default;
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void adopt(int fd) {
        reset();
        m_fd = fd;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

Status make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(io_error_text(last_system_error()));
    read_end.adopt(fds[0]);
    write_end.adopt(fds[1]);
    // The reading thread polls and then drains without blocking.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return ok();
}

[[noreturn]] void report_and_exit(int report_fd, int code) {
    // Nothing is left to tell a failed report to: the parent then sees the
    // exit status alone.
    (void)!::write(report_fd, &code, sizeof code);
    ::_exit(127);
}

// The child between fork and exec. Only async-signal-safe calls: another
// thread of the client may have held any lock at the fork.
[[noreturn]] void become_sidecar(const char* program, char* const argv[], pid_t client, int out_fd, int err_fd,
                                 int report_fd) {
    // The client may end without unwinding (a quit ends it at once) or
    // crash; its encoder must not run on for minutes into files nobody
    // reads. The kernel sends this when the starting thread ends, and that
    // thread waits for the sidecar's end.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report_fd, errno);
    if (::getppid() != client) ::_exit(127);  // the client ended before the line above
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0) report_and_exit(report_fd, errno);
    if (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) report_and_exit(report_fd, errno);
    // Descriptors of the rest of the client (its windows, sockets, other
    // jobs' files) stay out of the sidecar even where nobody set CLOEXEC;
    // the report pipe stays open until exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) report_and_exit(report_fd, errno);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::execve(program, argv, environ);
    report_and_exit(report_fd, errno);
}

class PosixSidecarLauncher : public SidecarLauncher {
public:
    explicit PosixSidecarLauncher(SidecarFolderLookup folder) : m_folder(std::move(folder)) {}

    Result<SidecarCommand> resolve(std::string_view name) override {
        auto folder = m_folder();
        if (!folder) return std::unexpected(folder.error());
        return SidecarCommand{*folder / std::string(name), {}};
    }

    Result<RunningSidecar> spawn(const SidecarCommand& command) override {
        Fd out_read, out_write, err_read, err_write;
        if (auto made = make_pipe(out_read, out_write); !made) return std::unexpected(made.error());
        if (auto made = make_pipe(err_read, err_write); !made) return std::unexpected(made.error());

        // Closes on exec; an exec that fails writes its error code here.
        Fd report_read, report_write;
        {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(io_error_text(last_system_error()));
            report_read.adopt(fds[0]);
            report_write.adopt(fds[1]);
        }

        const std::string program = command.program.string();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        // No handler of the client may run in the child before exec resets
        // them all.
        sigset_t all_signals, previous;
        sigfillset(&all_signals);
        ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
        const pid_t client = ::getpid();
        pid_t pid = ::fork();
        if (pid == 0)
            become_sidecar(program.c_str(), argv.data(), client, out_write.get(), err_write.get(),
                           report_write.get());
        const std::error_code fork_error = last_system_error();
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid < 0) return std::unexpected(io_error_text(fork_error));
        out_write.reset();
        err_write.reset();
        report_write.reset();

        int exec_error = 0;
        ssize_t reported;
        do {
            reported = ::read(report_read.get(), &exec_error, sizeof exec_error);
        } while (reported < 0 && errno == EINTR);
        if (reported > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            return std::unexpected(io_error_text({exec_error, std::system_category()}));
        }

        int pidfd = pidfd_open(pid, 0);
        if (pidfd < 0) {
            std::error_code error = last_system_error();
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            return std::unexpected(io_error_text(error));
        }
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        auto process = std::make_shared<ProcessRef>(pidfd);
        auto channel = std::make_shared<EventChannel>();
        StreamPipe out{out_read.release(), SidecarEvent::Kind::Stdout, {}};
        StreamPipe err{err_read.release(), SidecarEvent::Kind::Stderr, {}};
        try {
            std::thread(pump_process, std::move(out), std::move(err), process, channel).detach();
        } catch (const std::system_error& error) {
            // Nobody would read or reap it: end it here.
            pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            ::close(out.fd);
            ::close(err.fd);
            return std::unexpected(io_error_text(error.code()));
        }
        return RunningSidecar{std::make_unique<ChannelReceiver>(channel), std::make_unique<PidfdChild>(process)};
    }

private:
    SidecarFolderLookup m_folder;
};

}  // namespace

std::unique_ptr<SidecarLauncher> make_linux_sidecar_launcher(SidecarFolderLookup folder) {
    return std::make_unique<PosixSidecarLauncher>(std::move(folder));
}

std::unique_ptr<SidecarLauncher> make_linux_sidecar_launcher(std::filesystem::path folder) {
    return make_linux_sidecar_launcher(SidecarFolderLookup([folder]() -> Result<std::filesystem::path> { return folder; }));
}

Result<std::filesystem::path> running_executable_folder() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(io_error_text(error));
    if (!exe.has_parent_path()) return std::unexpected(std::string("current executable path has no parent"));
    return exe.parent_path();
}

}  // namespace quelm::linux_shell
