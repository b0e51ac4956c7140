/*
 * Tests the session idle clock, which asks a list of bus sources in order (GNOME's counter first,
 * then KDE's), keeps the source it chose for as long as that source answers, and moves to another
 * source when the chosen one leaves the bus or refuses. Python peer processes stand in for each
 * source: each one takes its bus name, prints "ready", and then obeys line commands that it
 * acknowledges with "done". Every reading is checked through both the blocking query and the
 * callback query, and the two must agree. When no source answers, a query fails, and the activity
 * reporter treats that failure as user activity. Tests branch on QUELM_TEST_DESKTOP, because a
 * real mutter already owns GNOME's name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "integration/linux/gtk_test_window.h"
#include "integration/linux/peer_process.h"
#include "linux/idle/session_idle_clock.h"
#include "shell/activity_reporter.h"
#include "shell/idle_time.h"
#include "support/fakes/fake_app.h"

namespace quelm::linux_shell {
namespace {

using namespace std::chrono_literals;
using testing::PeerProcess;

// Returns false when the variable is unset; otherwise it returns true only for a value that begins
// with "mutter".
bool on_mutter() {
    const char* desktop = std::getenv("QUELM_TEST_DESKTOP");
    return desktop && std::string_view(desktop).starts_with("mutter");
}

// A stand-in for GNOME's ("mutter") or KDE's ("screensaver") idle counter.
class IdleMonitorPeer {
public:
    // Sends the starting idle value only after "ready", so the first query already sees it, for
    // example 111000 ms.
    IdleMonitorPeer(const std::string& kind, std::uint32_t idle_ms)
        : m_peer({"/usr/bin/python3", testing::peer_script("idle_monitor.py"), kind}) {
        EXPECT_TRUE(m_peer.wait_for("ready")) << kind << " stand-in did not take its name";
        command("idle " + std::to_string(idle_ms));
    }
    // Gone from the bus once it is destroyed.
    void command(const std::string& line) {
        // Waiting for "done" makes sure the peer has applied the change before the test queries
        // again.
        m_peer.send(line);
        EXPECT_TRUE(m_peer.wait_for("done")) << line;
    }

private:
    PeerProcess m_peer;
};

// The outer optional records whether the callback ran at all, and the inner one records whether
// the clock had ticks. The result is now_ms minus last_input_ms; for example, now 500000 and last
// input 389000 give 111000.
std::optional<std::uint32_t> query_async_idle_ms(IdleClock& clock) {
    std::optional<std::optional<IdleTicks>> answer;
    clock.query_async([&](std::optional<IdleTicks> ticks) { answer = ticks; });
    // Runs the event loop until the callback fires, because the answer only comes through the
    // loop.
    EXPECT_TRUE(testing::iterate_until([&] { return answer.has_value(); }));
    if (!answer || !*answer) return std::nullopt;
    return static_cast<std::uint32_t>((*answer)->now_ms - (*answer)->last_input_ms);
}

// The same answer from the heartbeat's blocking query and the page's query.
std::optional<std::uint32_t> idle_both_ways(IdleClock& clock) {
    // The blocking query comes first, then the query that goes through the event loop.
    auto blocking = query_idle_ms(clock);
    auto async = query_async_idle_ms(clock);
    EXPECT_EQ(blocking.has_value(), async.has_value());
    if (blocking && async) {
        // Allows up to 5 s between the two readings, which are taken one after the other from a
        // counter that may keep growing.
        EXPECT_NEAR(double(*blocking), double(*async), 5'000.0);
    }
    // Only the callback reading is returned; the check above already made sure both readings exist
    // or neither does.
    return async;
}

// The order of this list is the order in which the clock asks: mutter's source first, then the
// screensaver's.
std::vector<std::unique_ptr<IdleClock>> bus_sources() {
    std::vector<std::unique_ptr<IdleClock>> sources;
    sources.push_back(make_mutter_idle_clock());
    sources.push_back(make_screensaver_idle_clock());
    return sources;
}

TEST(SessionIdleClock, AsksGnomeThenKdeAndChoosesAgainWhenTheChosenSourceGoes) {
    if (on_mutter()) GTEST_SKIP() << "the real mutter owns GNOME's idle monitor here";
    std::optional<IdleMonitorPeer> gnome(std::in_place, "mutter", 111'000);
    IdleMonitorPeer kde("screensaver", 222'000);
    auto clock = make_session_idle_clock(bus_sources());
    EXPECT_EQ(idle_both_ways(*clock), 111'000u);

    // Destroying the peer removes its bus name, so the next query falls through to KDE's 222000.
    gnome.reset();
    EXPECT_EQ(query_idle_ms(*clock), 222'000u);
    gnome.emplace("mutter", 111'000);
    // Kept once chosen while it answers, though GNOME's is back.
    EXPECT_EQ(idle_both_ways(*clock), 222'000u);

    // A source that stays on the bus but refuses is passed over too.
    kde.command("refuse");
    EXPECT_EQ(query_async_idle_ms(*clock), 111'000u);
}

TEST(SessionIdleClock, FailsOnlyWhenNoSourceAnswersAndTakesTheFirstToComeBack) {
    auto clock = make_session_idle_clock(bus_sources());
    // Without a real mutter, no source is on the bus yet, so both kinds of query fail.
    if (!on_mutter()) {
        EXPECT_FALSE(idle_both_ways(*clock).has_value());
        testing::FakeApp app;
        // The failed query counts as activity, so exactly one heartbeat event is sent.
        report_activity_once(app, *clock);
        EXPECT_EQ(app.events().size(), 1u) << "no answer counts as activity";
    }
    IdleMonitorPeer kde("screensaver", 200'000);
    std::optional<std::uint32_t> idle = idle_both_ways(*clock);
    ASSERT_TRUE(idle);
    if (on_mutter()) {
        EXPECT_LT(*idle, 200'000u) << "GNOME's own counter comes first";
        return;
    }
    EXPECT_EQ(*idle, 200'000u);
    testing::FakeApp app;
    report_activity_once(app, *clock);
    EXPECT_TRUE(app.events().empty()) << "an answering source that says idle sends no heartbeat";
}

// Uses the screensaver clock alone, so its async path is exercised directly.
TEST(SessionIdleClock, TheEventLoopAsksWithoutWaitingForTheBus) {
    IdleMonitorPeer kde("screensaver", 5'000);
    auto clock = make_screensaver_idle_clock();
    bool answered = false;
    std::optional<IdleTicks> ticks;
    clock->query_async([&](std::optional<IdleTicks> answer) {
        answered = true;
        ticks = answer;
    });
    // Checked before the loop runs: if the callback had already fired, query_async would have
    // blocked on the bus.
    EXPECT_FALSE(answered) << "the answer must come from the event loop, not from a blocking call";
    ASSERT_TRUE(testing::iterate_until([&] { return answered; }));
    ASSERT_TRUE(ticks);
    EXPECT_EQ(ticks->now_ms - ticks->last_input_ms, 5'000u);
}

TEST(SessionIdleClock, OnXTheScreenSaverExtensionAnswersWhenTheBusHasNoSource) {
    if (on_mutter()) GTEST_SKIP() << "Xwayland has no screen-saver extension";
    // Built with no bus sources given; on an X display, the screen-saver extension answers here.
    auto clock = make_session_idle_clock();
    // The pointer moves just before the query, so a reading from the X server must be well under
    // 60 s.
    testing::run_tool({"xdotool", "mousemove", "40", "10"});
    auto idle = idle_both_ways(*clock);
    ASSERT_TRUE(idle);
    EXPECT_LT(*idle, 60'000u);
    // A bus source appears after the clock has chosen X; a reading of 300000 would mean the clock
    // switched.
    IdleMonitorPeer kde("screensaver", 300'000);
    auto kept = query_async_idle_ms(*clock);
    ASSERT_TRUE(kept);
    EXPECT_LT(*kept, 60'000u) << "the X server's answer is kept while it answers";
}

// --- the real GNOME compositor ---------------------------------------------------------------

class RemoteDesktopPeer {
public:
    RemoteDesktopPeer() : m_peer({"/usr/bin/python3", testing::peer_script("remote_desktop.py")}) {
        EXPECT_TRUE(m_peer.wait_for("ready")) << "mutter's remote desktop session did not start";
    }
    void input(const std::string& line) {
        m_peer.send(line);
        EXPECT_TRUE(m_peer.wait_for("done")) << line;
    }

private:
    PeerProcess m_peer;
};

TEST(MutterIdleClock, CountsFromTheLastInputAndInjectedInputResetsIt) {
    if (!on_mutter()) GTEST_SKIP() << "needs scripts/test-env.sh with QUELM_TEST_DESKTOP=mutter-*";
    // This clock is the default session clock, which under a real mutter reads GNOME's own
    // counter.
    auto clock = make_session_idle_clock();
    RemoteDesktopPeer user;
    // mutter counts the input once its event loop has handled it, a moment
    // after the call that injects it returns.
    auto idle_drops_below = [&](std::uint32_t limit) {
        return testing::iterate_until([&] {
            auto idle = query_idle_ms(*clock);
            return idle && *idle < limit;
        });
    };
    user.input("move 3 3");
    // Polls until the injected motion is counted, which starts the 600 ms wait below from a known
    // point.
    ASSERT_TRUE(idle_drops_below(500));
    std::this_thread::sleep_for(600ms);
    auto idle = idle_both_ways(*clock);
    ASSERT_TRUE(idle);
    // The 50 ms of slack below 600 allows for timer granularity.
    EXPECT_GE(*idle, 550u);
    EXPECT_LT(*idle, 60'000u);

    user.input("key 42");
    // The limit never goes above the previous reading, so passing the check requires a real reset,
    // not just a small value.
    EXPECT_TRUE(idle_drops_below(std::min(*idle, 500u)));

    user.input("move -3 -3");
    testing::FakeApp app;
    int passes = 0;
    // The predicate allows two passes and returns false on its third call; with recent input, the
    // test expects a heartbeat from each pass.
    run_activity_loop(app, *clock, [&] { return ++passes <= 2; });
    ASSERT_EQ(app.events().size(), 2u);
    EXPECT_EQ(app.events()[0].name, "pc-user-active");
}

}  // namespace
}  // namespace quelm::linux_shell
