#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "ports/idle_clock.h"

namespace quelm {

// Milliseconds since the user's last input, right across a wrap of the tick
// counter; std::nullopt when the query failed.
std::optional<std::uint32_t> query_idle_ms(IdleClock& clock);

// The page's idle-time command: a failed query answers 0.
std::uint32_t get_idle_ms(IdleClock& clock);
// The same from the event-loop thread without holding it up; done runs there.
void get_idle_ms_async(IdleClock& clock, std::function<void(std::uint32_t)> done);

}  // namespace quelm
