#include "shell/shared_idle_reading.h"

#include <utility>
#include <vector>

namespace quelm {

// Only the event loop's thread touches it.
struct SharedIdleReading::Waiting {
    bool in_flight = false;
    std::vector<Answer> answers;
};

SharedIdleReading::SharedIdleReading(std::unique_ptr<IdleClock> source)
    : m_source(std::move(source)), m_waiting(std::make_shared<Waiting>()) {}

SharedIdleReading::~SharedIdleReading() = default;

std::optional<IdleTicks> SharedIdleReading::query() { return m_source->query(); }

void SharedIdleReading::query_async(Answer done) {
    m_waiting->answers.push_back(std::move(done));
    if (m_waiting->in_flight) return;
    m_waiting->in_flight = true;
    m_source->query_async([waiting = m_waiting](std::optional<IdleTicks> ticks) {
        // Taken out first: an answer that asks again starts a query of its
        // own instead of joining the one that just ended.
        std::vector<Answer> answers = std::exchange(waiting->answers, {});
        waiting->in_flight = false;
        for (Answer& answer : answers) answer(ticks);
    });
}

}  // namespace quelm
