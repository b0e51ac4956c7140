#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quelm {

// The user's idle time from a desktop that only says "idle" once a set time
// without input has passed and "resumed" at the next input (the Wayland idle
// protocols): the last input came that set time before the "idle". Times are
// milliseconds of one monotonic clock. Any thread.
class NotifiedIdleTime {
public:
    explicit NotifiedIdleTime(std::chrono::milliseconds timeout) : m_timeout_ms(timeout.count()) {}

    void idled(std::uint64_t now_ms);
    void resumed();
    // 0 while the user is active.
    std::uint64_t idle_ms(std::uint64_t now_ms) const;

private:
    const std::uint64_t m_timeout_ms;
    mutable std::mutex m_mutex;
    std::optional<std::uint64_t> m_last_input_ms;
};

}  // namespace quelm
