#include "shell/idle_time.h"

#include <utility>

namespace quelm {
namespace {

std::optional<std::uint32_t> idle_ms_of(std::optional<IdleTicks> ticks) {
    if (!ticks) return std::nullopt;
    // Unsigned 32-bit arithmetic is modulo 2^32 by definition.
    return static_cast<std::uint32_t>(ticks->now_ms - ticks->last_input_ms);
}

}  // namespace

std::optional<std::uint32_t> query_idle_ms(IdleClock& clock) { return idle_ms_of(clock.query()); }

std::uint32_t get_idle_ms(IdleClock& clock) { return query_idle_ms(clock).value_or(0); }

void get_idle_ms_async(IdleClock& clock, std::function<void(std::uint32_t)> done) {
    clock.query_async([done = std::move(done)](std::optional<IdleTicks> ticks) { done(idle_ms_of(ticks).value_or(0)); });
}

}  // namespace quelm
