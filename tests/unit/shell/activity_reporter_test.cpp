/*
 * Tests the idle-time arithmetic and the loop that reports user activity. get_idle_ms makes one
 * clock query and subtracts the input tick from the current tick modulo 2^32, giving 0 when the
 * query fails. counts_as_activity accepts idle times below 180,000 ms and also a failed query.
 * run_activity_loop calls the sleep callback before every check, stops when the callback returns
 * false, and emits "pc-user-active" with a null payload for each check that counts. FakeIdleClock
 * hands out queued samples and counts queries.
 */
#include "shell/activity_reporter.h"

#include <gtest/gtest.h>

#include "shell/idle_time.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_idle_clock.h"

namespace quelm {
namespace {

using testing::FakeApp;
using testing::FakeIdleClock;

// IdleTicks is read here as {now, last input}: 10,000 − 7,000 gives 3,000.
TEST(IdleTime, SubtractsTheTicksModulo2To32) {
    struct Case {
        const char* name;
        std::optional<IdleTicks> ticks;
        std::uint32_t expected;
    } cases[] = {
        {"right after input", IdleTicks{123'456, 123'456}, 0},
        {"a few seconds", IdleTicks{10'000, 7'000}, 3'000},
        {"wrapped between the input and now", IdleTicks{0x100, 0xFFFF'FF00}, 0x200},
        {"input tick later than now", IdleTicks{5, 10}, 4'294'967'291u},
        {"failed query", std::nullopt, 0},
    };
    // Each case gets a fresh clock with one sample, and queries == 1 shows get_idle_ms reads the
    // clock exactly once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeIdleClock clock;
        clock.samples.push_back(c.ticks);
        EXPECT_EQ(get_idle_ms(clock), c.expected);
        EXPECT_EQ(clock.queries, 1);
    }
}

// The limit is exclusive: 179,999 ms counts and 180,000 ms does not. A query that failed (nullopt)
// counts as activity.
TEST(CountsAsActivity, UpTo179999MsAndAFailedQuery) {
    EXPECT_TRUE(counts_as_activity(0));
    EXPECT_TRUE(counts_as_activity(179'999));
    EXPECT_FALSE(counts_as_activity(180'000));
    EXPECT_FALSE(counts_as_activity(4'294'967'295u));
    EXPECT_TRUE(counts_as_activity(std::nullopt));
}

TEST(ActivityLoop, SleepsBeforeEachCheckAndSendsOnlyWhileTheUserIsThere) {
    FakeApp app;
    FakeIdleClock clock;
    clock.push_idle(179'999);
    clock.push_idle(180'000);
    clock.push_failure();
    clock.samples.push_back(IdleTicks{0x10, 0xFFFF'FFF0});  // 32 ms across the wrap
    clock.samples.push_back(IdleTicks{10, 20});             // input "after" now: huge, silent

    // Records how many events existed when each sleep began. Comparing neighbouring entries shows
    // what the check between them sent.
    std::vector<std::size_t> events_before_sleep;
    run_activity_loop(app, clock, [&] {
        events_before_sleep.push_back(app.events().size());
        // True for the first five calls, so the sixth sleep ends the loop after exactly five
        // checks, one per queued sample.
        return events_before_sleep.size() <= 5;
    });

    // No event before the first sleep; then sent, silent, sent, sent, silent.
    EXPECT_EQ(events_before_sleep, (std::vector<std::size_t>{0, 1, 1, 2, 3, 3}));
    // One query per check, including the check whose query failed.
    EXPECT_EQ(clock.queries, 5);
    for (const auto& event : app.events()) {
        EXPECT_EQ(event.name, "pc-user-active");
        EXPECT_TRUE(event.payload.is_null());
    }
}

TEST(ActivityLoop, EventsStopWhileIdleAndResumeWithTheFirstCheckAfterInput) {
    FakeApp app;
    FakeIdleClock clock;
    // Input at 0 s and again at 200 s; a check every 30 s up to 300 s.
    std::uint32_t now = 0;
    std::size_t events_seen = 0;
    std::vector<bool> sent_by_check;
    run_activity_loop(app, clock, [&] {
        // The first call precedes any check, so there is nothing to record yet.
        if (now > 0) {
            sent_by_check.push_back(app.events().size() > events_seen);
            events_seen = app.events().size();
        }
        now += 30'000;
        // Queues the sample the next check will read. The input tick is 0 until 200 s, then
        // 200,000, so idle time falls back to 10,000 ms at the 210 s check.
        clock.samples.push_back(IdleTicks{now, now >= 200'000 ? 200'000u : 0u});
        // Returns false at the sleep after the 300 s check, so the 330 s sample is queued but
        // never read.
        return now <= 300'000;
    });
    // The 180 s check sees exactly 180,000 ms and stays silent; the 210 s one sends again.
    EXPECT_EQ(sent_by_check, (std::vector<bool>{true, true, true, true, true, false, true, true, true, true}));
}

}  // namespace
}  // namespace quelm
