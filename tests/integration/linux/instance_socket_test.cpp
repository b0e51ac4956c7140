/*
 * Tests single-instance launching: the first claim keeps an object that holds the lock and socket
 * in the runtime folder. A second claim, made on another thread, sends its arguments, working
 * folder and activation token to the first claim's callback, which runs on this thread's main
 * loop, and then returns null.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "integration/linux/peer_process.h"
#include "linux/instance_socket.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using linux_shell::InstanceSocket;

struct HandedOver {
    std::vector<std::string> args;
    std::string cwd;
    std::string activation_token;
};

// The runtime folder holds the lock and the socket; each test has its own.
class InstanceSocketTest : public ::testing::Test {
protected:
    // Each test points XDG_RUNTIME_DIR at its own temporary folder, so the lock and socket never
    // collide between tests.
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }

    std::unique_ptr<InstanceSocket> claim(const std::vector<std::string>& args, const std::string& token) {
        return InstanceSocket::claim_or_hand_over(
            "com.quelm.test-instance", args, token,
            [this](std::vector<std::string> args, std::string cwd, std::string activation_token) {
                // Records each handover in arrival order for the checks after the loop.
                received.push_back({std::move(args), std::move(cwd), std::move(activation_token)});
            });
    }

    testing::TempFolder runtime;
    std::vector<HandedOver> received;
};

TEST_F(InstanceSocketTest, ASecondLaunchHandsOverItsCommandLineAndActivationToken) {
    auto first = claim({"quelm"}, "");
    ASSERT_TRUE(first);
    // The loop runs twice, with a token and with an empty one, to show that an empty token arrives
    // as empty.
    for (std::string token : {"launch-token-1", ""}) {
        // The second launch waits for the running one's answer, which comes
        // from this thread's main loop.
        auto second = std::async(std::launch::async, [&] { return claim({"quelm", "quelm://project/abc"}, token); });
        // A zero wait only polls the future, which lets iterate_until keep running the main loop
        // that answers the second launch.
        auto handed_over = [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        ASSERT_TRUE(testing::iterate_until(handed_over, std::chrono::seconds(20)));
        EXPECT_EQ(second.get(), nullptr) << "the second launch ends after the handover";
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"quelm", "quelm://project/abc"}));
    EXPECT_FALSE(received[0].cwd.empty());
    EXPECT_EQ(received[0].activation_token, "launch-token-1");
    EXPECT_EQ(received[1].activation_token, "");
}

}  // namespace
}  // namespace quelm
