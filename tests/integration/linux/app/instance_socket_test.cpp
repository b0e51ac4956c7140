#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "integration/linux/peer_process.h"
#include "linux/app/instance_socket.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using linux_shell::InstanceSocket;

struct HandedOver {
    std::vector<std::string> args;
    std::string cwd;
    std::string activation_token;
};

// What a launch on another thread came to: whether it runs as the instance
// of its own, or the error text it ends with.
struct Outcome {
    bool runs = false;
    std::optional<std::string> error;
};

// The runtime folder holds the lock and the socket; each test has its own.
class InstanceSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }

    Result<std::unique_ptr<InstanceSocket>> claim(const std::vector<std::string>& args, const std::string& token) {
        return InstanceSocket::claim_or_hand_over(
            "com.quelm.test-instance", args, token,
            [this](std::vector<std::string> args, std::string cwd, std::string activation_token) {
                received.push_back({std::move(args), std::move(cwd), std::move(activation_token)});
            });
    }

    Outcome launch(const std::vector<std::string>& args, const std::string& token) {
        auto claimed = claim(args, token);
        return claimed ? Outcome{.runs = *claimed != nullptr, .error = std::nullopt}
                       : Outcome{.runs = false, .error = claimed.error()};
    }

    testing::TempFolder runtime;
    std::vector<HandedOver> received;
};

TEST_F(InstanceSocketTest, ASecondLaunchHandsOverItsCommandLineAndActivationToken) {
    auto first = claim({"quelm"}, "");
    ASSERT_TRUE(first && *first);
    for (std::string token : {"launch-token-1", ""}) {
        // The second launch waits for the running one's answer, which comes
        // from this thread's main loop.
        auto second = std::async(std::launch::async, [&] { return launch({"quelm", "quelm://project/abc"}, token); });
        auto handed_over = [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        ASSERT_TRUE(testing::iterate_until(handed_over, std::chrono::seconds(20)));
        auto outcome = second.get();
        EXPECT_EQ(outcome.error, std::nullopt);
        EXPECT_FALSE(outcome.runs) << "the second launch ends after the handover";
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"quelm", "quelm://project/abc"}));
    EXPECT_FALSE(received[0].cwd.empty());
    EXPECT_EQ(received[0].activation_token, "launch-token-1");
    EXPECT_EQ(received[1].activation_token, "");
}

// Another process that took the lock, and with `listening` the socket too,
// then does nothing more: it only makes system calls between fork and exit.
pid_t hold_lock(const std::filesystem::path& runtime, bool listening) {
    std::string lock_path = (runtime / "com.quelm.test-instance.lock").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = (runtime / "com.quelm.test-instance.sock").string();
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t holder = fork();
    if (holder == 0) {
        int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(1);
        if (listening) {
            int listener = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0)
                _exit(1);
        }
        if (write(ready[1], "r", 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    bool up = holder > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return up ? holder : -1;
}

// A first instance that was stopped (SIGSTOP) with its lock and socket: the
// kernel still takes the connection and the line, nobody answers. One that
// holds the lock without a socket cannot be reached at all.
TEST_F(InstanceSocketTest, ASecondLaunchBesideAnUnansweringInstanceDoesNotWaitForIt) {
    struct Case {
        const char* holder;
        bool listening;
        bool ends;  // with an error text; otherwise it runs on its own
    };
    for (const Case& c : {Case{"stopped with its socket", true, true}, Case{"without a socket", false, false}}) {
        SCOPED_TRACE(c.holder);
        pid_t holder = hold_lock(runtime.path(), c.listening);
        ASSERT_GT(holder, 0) << "the lock holder did not come up";
        ::kill(holder, SIGSTOP);
        auto second = std::async(std::launch::async, [&] { return launch({"quelm", "quelm://project/abc"}, "t"); });
        // Far beyond the handover's own deadline: only a wait without one fails.
        bool returned = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ASSERT_TRUE(returned) << "the second launch still waits";
        auto outcome = second.get();
        if (c.ends) {
            ASSERT_TRUE(outcome.error);
            EXPECT_THAT(*outcome.error, ::testing::HasSubstr("did not take this launch"));
        } else {
            EXPECT_EQ(outcome.error, std::nullopt);
            EXPECT_TRUE(outcome.runs);
        }
        EXPECT_TRUE(received.empty());
        std::filesystem::remove(runtime.path() / "com.quelm.test-instance.sock");
    }
}

// This process's end of a connection accepted on the socket at `path`, or -1.
int accepted_socket(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_un local{};
        socklen_t length = sizeof local;
        int listening = 0;
        socklen_t flag_length = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sun_family != AF_UNIX ||
            path != local.sun_path || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 ||
            listening)
            continue;
        return fd;
    }
    return -1;
}

// A launcher that sends its line but never reads the answer, and whose side
// of the connection is full (the client's answer cannot go out until it
// reads): the running client goes on serving other launches, and drops the
// stalled connection after its bound.
TEST_F(InstanceSocketTest, ALauncherThatStopsReadingHoldsNothingUp) {
    auto first = claim({"quelm"}, "");
    ASSERT_TRUE(first && *first);
    std::string socket_path = (runtime.path() / "com.quelm.test-instance.sock").string();
    int stalled = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stalled, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int served = -1;
    ASSERT_TRUE(testing::iterate_until([&] { return (served = accepted_socket(socket_path)) >= 0; }));
    // Whatever the client's end still holds for the launcher stays unread.
    std::string filler(4096, 'x');
    while (send(served, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    std::string line = R"({"args":["quelm","quelm://project/stalled"],"cwd":"/","activation_token":""})" "\n";
    ASSERT_EQ(write(stalled, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ASSERT_TRUE(testing::iterate_until([&] { return received.size() == 1; }));

    // Should the client wait on the stalled answer, nothing of this ends
    // until the launcher goes: it leaves after a while (its close frees the
    // unread bytes), so that such a wait shows as a failed launch below
    // rather than a hung test.
    std::promise<void> test_over;
    std::thread leaves([stalled, over = test_over.get_future()] {
        over.wait_for(std::chrono::seconds(30));
        close(stalled);
    });
    auto second = std::async(std::launch::async, [&] { return launch({"quelm", "quelm://project/abc"}, ""); });
    auto handed_over = [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    bool returned = testing::iterate_until(handed_over, std::chrono::seconds(40));
    EXPECT_TRUE(returned);
    if (returned) {
        auto outcome = second.get();
        EXPECT_EQ(outcome.error, std::nullopt) << "the second launch was not served beside the stalled one";
        EXPECT_FALSE(outcome.runs);
    }
    EXPECT_EQ(received.size(), 2u);
    // The stalled connection is dropped before the launcher itself gives up.
    EXPECT_TRUE(testing::iterate_until([&] { return accepted_socket(socket_path) < 0; }, std::chrono::seconds(25)));
    test_over.set_value();
    leaves.join();
}

}  // namespace
}  // namespace quelm
