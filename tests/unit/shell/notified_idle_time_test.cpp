/*
 * Checks NotifiedIdleTime, which turns desktop idle notices into an idle duration. idled(now)
 * records that input stopped one timeout before now, idle_ms(now) reads the time since that point,
 * and resumed() clears it. Readings never go below zero and never count from before the clock's
 * start. Notices on one thread and readings on another must not tear the value.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/notified_idle_time.h"

namespace quelm {
namespace {

using namespace std::chrono_literals;

TEST(NotifiedIdleTime, CountsFromTheLastInputBeforeTheIdleNotice) {
    NotifiedIdleTime idle(1000ms);
    EXPECT_EQ(idle.idle_ms(50'000), 0u) << "active until the desktop says otherwise";

    // idle_ms counts from 60 000 − 1000 = 59 000, so it gives 1000 at 60 000 and 7000 at 66 000.
    idle.idled(60'000);  // no input since 59 s
    EXPECT_EQ(idle.idle_ms(60'000), 1000u);
    EXPECT_EQ(idle.idle_ms(66'000), 7000u);
    idle.idled(70'000);  // said again: the first notice stands
    EXPECT_EQ(idle.idle_ms(71'000), 12'000u);

    idle.resumed();
    EXPECT_EQ(idle.idle_ms(71'000), 0u);
    idle.resumed();
    EXPECT_EQ(idle.idle_ms(80'000), 0u);

    idle.idled(90'000);
    EXPECT_EQ(idle.idle_ms(90'500), 1500u) << "a new idle spell counts from its own input";
}

TEST(NotifiedIdleTime, NeverGoesBelowZeroNorBeforeTheClocksStart) {
    NotifiedIdleTime idle(5000ms);
    // 2000 − 5000 would fall below zero, so the start is held at 0 and a reading at 2000 gives
    // 2000.
    idle.idled(2000);  // a clock that started less than the timeout ago
    EXPECT_EQ(idle.idle_ms(2000), 2000u);
    NotifiedIdleTime later(1000ms);
    // The spell starts at 10 000 − 1000 = 9000, so a reading at 8000 is before it and clamps to
    // zero.
    later.idled(10'000);
    EXPECT_EQ(later.idle_ms(8000), 0u) << "a reading taken before the notice arrived";
}

TEST(NotifiedIdleTime, NoticesFromTheLoopWhileWorkersRead) {
    NotifiedIdleTime idle(1000ms);
    std::thread notices([&] {
        for (std::uint64_t t = 1; t <= 2000; ++t) {
            idle.idled(t * 10);
            idle.resumed();
        }
        idle.idled(100'000);
    });
    // Each reading must stay within the clock value it was given, whatever state the writer thread
    // is in.
    for (int i = 0; i < 2000; ++i) EXPECT_LE(idle.idle_ms(200'000), 200'000u);
    notices.join();
    // After the last notice at 100 000 the start is 99 000, so the reading is 1000; the earlier
    // idled/resumed pairs leave nothing behind.
    EXPECT_EQ(idle.idle_ms(100'000), 1000u);
}

}  // namespace
}  // namespace quelm
