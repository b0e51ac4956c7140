#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace quelm {

// The answer of a command that continues in callbacks (on the main thread,
// then maybe on a worker). Copies share one answer: the first call hands its
// value to `done` and later calls are ignored. When the last copy goes
// unanswered (work posted to a loop that has ended, a dialog closed without
// a response), `done` receives `if_dropped()` instead, so the caller always
// hears exactly once.
template <typename T>
class OnceAnswer {
public:
    OnceAnswer(std::function<void(T)> done, std::function<T()> if_dropped)
        : m_state(std::make_shared<State>(std::move(done), std::move(if_dropped))) {}

    void operator()(T value) const {
        if (auto done = m_state->take()) done(std::move(value));
    }

private:
    struct State {
        State(std::function<void(T)> done, std::function<T()> if_dropped)
            : done(std::move(done)), if_dropped(std::move(if_dropped)) {}
        ~State() {
            if (done) done(if_dropped());
        }
        std::function<void(T)> take() {
            std::lock_guard lock(mutex);
            return std::exchange(done, nullptr);
        }

        std::mutex mutex;
        std::function<void(T)> done;
        std::function<T()> if_dropped;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace quelm
