#include "shell/idle_time.h"

namespace quelm {

std::optional<std::uint32_t> query_idle_ms(IdleClock& clock) {
    auto ticks = clock.query();
    if (!ticks) return std::nullopt;
    // Unsigned 32-bit arithmetic is modulo 2^32 by definition.
    return static_cast<std::uint32_t>(ticks->now_ms - ticks->last_input_ms);
}

std::uint32_t get_idle_ms(IdleClock& clock) { return query_idle_ms(clock).value_or(0); }

}  // namespace quelm
