/*
 * Replays the queued idle samples, one per query, and counts the queries; an empty queue answers
 * like a failed query.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "ports/idle_clock.h"

namespace quelm::testing {

// Answers the queued samples in order; std::nullopt is a failed query.
class FakeIdleClock : public IdleClock {
public:
    std::optional<IdleTicks> query() override {
        ++queries;
        if (samples.empty()) return std::nullopt;
        auto sample = samples.front();
        samples.pop_front();
        return sample;
    }
    void push_idle(std::uint32_t idle_ms, std::uint32_t now_ms = 5'000'000) {
        // Pairs now_ms with now_ms - idle_ms; for example, push_idle(1000) gives 5'000'000 and
        // 4'999'000.
        samples.push_back(IdleTicks{now_ms, now_ms - idle_ms});
    }
    void push_failure() { samples.push_back(std::nullopt); }

    std::deque<std::optional<IdleTicks>> samples;
    int queries = 0;
};

}  // namespace quelm::testing
