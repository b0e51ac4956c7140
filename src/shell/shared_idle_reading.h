#pragma once

#include <memory>

#include "ports/idle_clock.h"

namespace quelm {

// Readings asked from the event loop while one is under way wait for it and
// share its answer, so a burst of questions costs one query of the source.
// A question after the answer starts a new query. query() asks the source
// directly. The answers run where the source answers: the event loop.
class SharedIdleReading final : public IdleClock {
public:
    explicit SharedIdleReading(std::unique_ptr<IdleClock> source);
    ~SharedIdleReading() override;

    std::optional<IdleTicks> query() override;
    void query_async(Answer done) override;

private:
    struct Waiting;

    std::unique_ptr<IdleClock> m_source;
    // Shared with the answer under way, which may outlive this clock.
    std::shared_ptr<Waiting> m_waiting;
};

}  // namespace quelm
