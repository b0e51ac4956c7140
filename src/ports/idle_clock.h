#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace quelm {

// The tick now and the tick of the user's last keyboard or mouse input, both
// unsigned 32-bit millisecond counters that wrap; callers subtract them modulo
// 2^32.
struct IdleTicks {
    std::uint32_t now_ms = 0;
    std::uint32_t last_input_ms = 0;
};

class IdleClock {
public:
    using Answer = std::function<void(std::optional<IdleTicks>)>;

    virtual ~IdleClock() = default;
    // std::nullopt when the system cannot say. May wait for the system to
    // answer: any thread but the event loop's.
    virtual std::optional<IdleTicks> query() = 0;
    // The same question from the event-loop thread, which it must not hold
    // up: done runs once on that thread, possibly before this returns. A
    // clock whose query answers at once may keep this default.
    virtual void query_async(Answer done) { done(query()); }
};

}  // namespace quelm
