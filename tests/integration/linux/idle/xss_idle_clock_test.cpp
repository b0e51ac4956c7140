/*
 * Tests the idle clock backed by the X screen-saver extension, with the pointer moved through
 * xdotool to reset the server's idle count. It covers the blocking query from any thread, batches
 * of event-loop queries whose callbacks must run later on the loop's thread, a query that outlives
 * the clock that issued it, the heartbeat loop, and a clock with no reachable display whose
 * queries fail and read as zero idle.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "integration/linux/bus_peer.h"
#include "integration/linux/gtk_test_window.h"
#include "linux/idle/xss_idle_clock.h"
#include "shell/activity_reporter.h"
#include "shell/idle_time.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

using linux_shell::make_xss_idle_clock;
using namespace std::chrono_literals;

// Each call uses a different x, so every call is a real pointer motion that the server counts as
// input.
void move_pointer(int x) { testing::run_tool({"xdotool", "mousemove", std::to_string(x), "10"}); }

TEST(XssIdleClock, CountsFromTheLastInputAndPointerMotionResetsIt) {
    auto clock = make_xss_idle_clock();
    move_pointer(11);
    move_pointer(12);
    // After the sleep, the idle time must be at least 550 ms, which leaves 50 ms of slack below
    // 600.
    std::this_thread::sleep_for(600ms);
    std::uint32_t idle = get_idle_ms(*clock);
    EXPECT_GE(idle, 550u);
    EXPECT_LT(idle, 60'000u);

    move_pointer(13);
    std::uint32_t after_input = get_idle_ms(*clock);
    EXPECT_LT(after_input, idle);
    EXPECT_LT(after_input, 500u);
}

TEST(XssIdleClock, AnswersFromAnyThread) {
    auto clock = make_xss_idle_clock();
    move_pointer(21);
    std::optional<std::uint32_t> from_worker;
    // A worker thread queries first, then the test thread; both queries must answer.
    std::thread([&] { from_worker = query_idle_ms(*clock); }).join();
    ASSERT_TRUE(from_worker);
    EXPECT_LT(*from_worker, 60'000u);
    EXPECT_TRUE(query_idle_ms(*clock));
}

TEST(XssIdleClock, TheEventLoopAsksWithoutWaitingForTheServer) {
    auto clock = make_xss_idle_clock();
    move_pointer(41);
    // The test thread runs the loop through iterate_until, so every callback is expected on this
    // thread.
    const std::thread::id loop_thread = std::this_thread::get_id();
    int answers = 0;
    std::vector<std::uint32_t> readings;
    bool on_loop_thread = true;
    constexpr int CALLS = 20;
    // Twenty queries are in flight at once before the loop has run even once.
    for (int i = 0; i < CALLS; ++i) {
        get_idle_ms_async(*clock, [&](std::uint32_t idle) {
            ++answers;
            readings.push_back(idle);
            on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
        });
    }
    EXPECT_EQ(answers, 0) << "the answer must come through the event loop, not from a blocking call";
    ASSERT_TRUE(testing::iterate_until([&] { return answers == CALLS; }));
    EXPECT_TRUE(on_loop_thread);
    for (std::uint32_t idle : readings) EXPECT_LT(idle, 60'000u);

    // Answered after the clock is gone: the connection stays with the query.
    bool late = false;
    get_idle_ms_async(*clock, [&](std::uint32_t) { late = true; });
    // The clock is destroyed before the loop runs, yet the pending callback must still fire.
    clock.reset();
    EXPECT_TRUE(testing::iterate_until([&] { return late; }));
}

TEST(XssIdleClock, TheHeartbeatSendsWhileTheUserIsThere) {
    auto clock = make_xss_idle_clock();
    testing::FakeApp app;
    move_pointer(31);
    int passes = 0;
    run_activity_loop(app, *clock, [&] {
        // Each pass takes about 20 ms of recent input time, and three allowed passes mean three
        // heartbeats.
        std::this_thread::sleep_for(20ms);
        return ++passes <= 3;
    });
    ASSERT_EQ(app.events().size(), 3u);
    EXPECT_EQ(app.events()[0].name, "pc-user-active");
}

TEST(XssIdleClock, WithoutADisplayEveryQueryFailsAndCountsAsActivity) {
    // Saves DISPLAY, using an empty string when it was unset, so it can be restored after the
    // clock is made.
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", ":4095", 1);
    auto clock = make_xss_idle_clock();
    auto failed = clock->query();
    // Restored right after the first query, so later tests keep the real display.
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_FALSE(failed);
    // A failed query reads as 0 ms idle, which is what makes it count as activity.
    EXPECT_EQ(get_idle_ms(*clock), 0u);
    std::optional<std::uint32_t> from_loop;
    get_idle_ms_async(*clock, [&](std::uint32_t idle) { from_loop = idle; });
    ASSERT_TRUE(testing::iterate_until([&] { return from_loop.has_value(); }));
    EXPECT_EQ(*from_loop, 0u);
    testing::FakeApp app;
    report_activity_once(app, *clock);
    EXPECT_EQ(app.events().size(), 1u);
}

}  // namespace
}  // namespace quelm
