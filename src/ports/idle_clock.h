#pragma once

#include <cstdint>
#include <optional>

namespace quelm {

// The tick now and the tick of the user's last keyboard or mouse input, both
// unsigned 32-bit millisecond counters that wrap; callers subtract them modulo
// 2^32. Safe to call from any thread.
struct IdleTicks {
    std::uint32_t now_ms = 0;
    std::uint32_t last_input_ms = 0;
};

class IdleClock {
public:
    virtual ~IdleClock() = default;
    // std::nullopt when the system cannot say.
    virtual std::optional<IdleTicks> query() = 0;
};

}  // namespace quelm
