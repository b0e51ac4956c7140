/*
 * Tests how SharedIdleReading merges idle-time requests. While one query to the wrapped source is
 * still open, every further get_idle_ms_async call waits on it and gets the same reading. A failed
 * query answers all waiters with 0 and is not kept. A call made from inside an answer waits for a
 * fresh query. Waiters are still answered after the wrapper is destroyed. HandAnsweredClock puts
 * each callback into a PendingQueries that the fixture also holds, so the test decides when each
 * answer arrives.
 */
#include "shell/shared_idle_reading.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shell/idle_time.h"
#include "support/fakes/fake_idle_clock.h"

namespace quelm {
namespace {

// The source's queries under way; the test answers them by hand. Held apart
// from the clock so answers can come after the clock is gone.
struct PendingQueries {
    // Open queries in the order they were made; blocking_queries counts synchronous query() calls,
    // which the async path is expected to leave at zero.
    std::vector<IdleClock::Answer> answers;
    int blocking_queries = 0;

    void answer(std::optional<IdleTicks> ticks) {
        ASSERT_FALSE(answers.empty());
        IdleClock::Answer done = std::move(answers.front());
        answers.erase(answers.begin());
        done(ticks);
    }
};

class HandAnsweredClock final : public IdleClock {
public:
    explicit HandAnsweredClock(std::shared_ptr<PendingQueries> pending) : m_pending(std::move(pending)) {}
    // The blocking path never gives a reading; it only counts, so any use of it shows up in
    // blocking_queries.
    std::optional<IdleTicks> query() override {
        ++m_pending->blocking_queries;
        return std::nullopt;
    }
    void query_async(Answer done) override { m_pending->answers.push_back(std::move(done)); }

private:
    std::shared_ptr<PendingQueries> m_pending;
};

// The two fields differ by exactly idle_ms, which is the value the tests expect back;
// idle_for(4'200) gives {9'000'000, 8'995'800}.
IdleTicks idle_for(std::uint32_t idle_ms) { return IdleTicks{9'000'000, 9'000'000 - idle_ms}; }

struct SharedIdleReadingTest : ::testing::Test {
    std::shared_ptr<PendingQueries> pending = std::make_shared<PendingQueries>();
    std::unique_ptr<SharedIdleReading> clock =
        std::make_unique<SharedIdleReading>(std::make_unique<HandAnsweredClock>(pending));
    std::vector<std::uint32_t> answers;

    void ask() {
        get_idle_ms_async(*clock, [this](std::uint32_t idle) { answers.push_back(idle); });
    }
};

// A thousand calls while nothing is answered must make one source query, not a thousand.
TEST_F(SharedIdleReadingTest, CallsWhileAQueryIsUnderWayShareItsReading) {
    for (int i = 0; i < 1000; ++i) ask();
    ASSERT_EQ(pending->answers.size(), 1u);
    EXPECT_TRUE(answers.empty());

    pending->answer(idle_for(4'200));
    EXPECT_EQ(answers, std::vector<std::uint32_t>(1000, 4'200));
    EXPECT_EQ(pending->blocking_queries, 0);
}

TEST_F(SharedIdleReadingTest, AFailureAnswersEveryWaitingCallWithZero) {
    for (int i = 0; i < 3; ++i) ask();
    pending->answer(std::nullopt);
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{0, 0, 0}));

    // The failure is not kept: the next call asks the source again.
    ask();
    ASSERT_EQ(pending->answers.size(), 1u);
    pending->answer(idle_for(7));
    EXPECT_EQ(answers.back(), 7u);
}

TEST_F(SharedIdleReadingTest, ACallAfterTheAnswerStartsANewQuery) {
    ask();
    ask();
    pending->answer(idle_for(100));
    ask();
    ASSERT_EQ(pending->answers.size(), 1u);
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{100, 100}));

    pending->answer(idle_for(250));
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{100, 100, 250}));
}

// The first callback asks again while it is being answered; that call must not reuse the reading
// of 10, so a second query opens and answers 20.
TEST_F(SharedIdleReadingTest, ACallMadeFromAnAnswerWaitsForAFreshReading) {
    get_idle_ms_async(*clock, [this](std::uint32_t idle) {
        answers.push_back(idle);
        ask();
    });
    ask();
    pending->answer(idle_for(10));
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{10, 10}));
    ASSERT_EQ(pending->answers.size(), 1u);

    pending->answer(idle_for(20));
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{10, 10, 20}));
    EXPECT_TRUE(pending->answers.empty());
}

TEST_F(SharedIdleReadingTest, WaitingCallsAreAnsweredAfterTheClockIsGone) {
    ask();
    ask();
    clock.reset();
    pending->answer(idle_for(33));
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{33, 33}));
}

// FakeIdleClock answers inside query_async, so no query is ever open when the next call comes;
// each call reaches the source, and a failure yields 0.
TEST(SharedIdleReading, ASourceThatAnswersAtOnceIsAskedForEveryCall) {
    auto source = std::make_unique<testing::FakeIdleClock>();
    testing::FakeIdleClock& fake = *source;
    fake.push_idle(5);
    fake.push_failure();
    fake.push_idle(9);
    SharedIdleReading clock(std::move(source));
    std::vector<std::uint32_t> answers;
    for (int i = 0; i < 3; ++i) get_idle_ms_async(clock, [&](std::uint32_t idle) { answers.push_back(idle); });
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{5, 0, 9}));
    EXPECT_EQ(fake.queries, 3);
    // The three queued readings are used up by now, and the fourth, synchronous query is expected
    // to give 0.
    EXPECT_EQ(get_idle_ms(clock), 0u) << "query() asks the source directly";
    EXPECT_EQ(fake.queries, 4);
}

}  // namespace
}  // namespace quelm
