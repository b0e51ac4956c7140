#pragma once

#include <cstdint>
#include <optional>

#include "ports/idle_clock.h"

namespace quelm {

// Milliseconds since the user's last input, right across a wrap of the tick
// counter; std::nullopt when the query failed.
std::optional<std::uint32_t> query_idle_ms(IdleClock& clock);

// The page's idle-time command: a failed query answers 0.
std::uint32_t get_idle_ms(IdleClock& clock);

}  // namespace quelm
