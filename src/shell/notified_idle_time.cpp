/*
 * Turns desktop idle and resume notices into a running idle time. The last input is set once per
 * idle notice, cleared on resume, and read under the same mutex.
 */
#include "shell/notified_idle_time.h"

namespace quelm {

void NotifiedIdleTime::idled(std::uint64_t now_ms) {
    std::lock_guard lock(m_mutex);
    // A repeated "idle" without input between says nothing new.
    if (m_last_input_ms) return;
    // With a 300000 ms timeout, idle at 1000000 means input at 700000; earlier than the timeout
    // clamps to 0.
    m_last_input_ms = now_ms > m_timeout_ms ? now_ms - m_timeout_ms : 0;
}

void NotifiedIdleTime::resumed() {
    std::lock_guard lock(m_mutex);
    m_last_input_ms.reset();
}

std::uint64_t NotifiedIdleTime::idle_ms(std::uint64_t now_ms) const {
    std::lock_guard lock(m_mutex);
    // A clock reading before the computed input time gives 0 instead of wrapping.
    if (!m_last_input_ms || now_ms < *m_last_input_ms) return 0;
    return now_ms - *m_last_input_ms;
}

}  // namespace quelm
