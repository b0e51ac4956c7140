/*
 * Combines several idle sources into one clock that answers from the first one that works. Sources
 * holds the clocks and the index of the last one that answered, and is shared through a shared_ptr
 * with async answers that may outlive the clock. The constructor starts an asynchronous choice
 * without waiting. query and query_async both ask the chosen source first and fall back to the
 * others in order, recording the new choice or NO_SOURCE. ticks_for_idle_ms turns a duration since
 * the last input into monotonic tick values.
 */
#include "linux/idle/session_idle_clock.h"

#include <time.h>

#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>

#include "linux/idle/wayland_idle_clock.h"
#include "linux/idle/xss_idle_clock.h"
#include "shell/shared_idle_reading.h"

namespace quelm::linux_shell {

namespace {

// No index can equal this, so as `failed` it skips nothing.
constexpr std::size_t NO_SOURCE = std::numeric_limits<std::size_t>::max();

// Shared with the answers still under way, which may outlive the clock.
struct Sources {
    explicit Sources(std::vector<std::unique_ptr<IdleClock>> all) : clocks(std::move(all)) {}

    // Locked because the index is read and set both by query and by async answers.
    std::size_t chosen() {
        std::lock_guard lock(mutex);
        return chosen_index;
    }
    void choose(std::size_t index) {
        std::lock_guard lock(mutex);
        chosen_index = index;
    }

    const std::vector<std::unique_ptr<IdleClock>> clocks;
    std::mutex mutex;
    std::size_t chosen_index = NO_SOURCE;
};

// Asks the sources from `from` on, passing over `failed`, and keeps the first
// that answers.
void choose_async(std::shared_ptr<Sources> sources, std::size_t from, std::size_t failed, IdleClock::Answer done) {
    // Skips the failed source once it is reached. With three clocks and failed = 1, a failing 0
    // leads to from = 1, which becomes 2.
    if (from == failed) ++from;
    if (from >= sources->clocks.size()) {
        sources->choose(NO_SOURCE);
        return done(std::nullopt);
    }
    IdleClock& clock = *sources->clocks[from];
    // The lambda holds a share of Sources, so the clocks stay alive until the answer arrives even
    // if the clock is destroyed.
    clock.query_async([sources = std::move(sources), from, failed, done = std::move(done)](
                          std::optional<IdleTicks> ticks) mutable {
        if (!ticks) return choose_async(std::move(sources), from + 1, failed, std::move(done));
        sources->choose(from);
        done(ticks);
    });
}

class SessionIdleClock final : public IdleClock {
public:
    explicit SessionIdleClock(std::vector<std::unique_ptr<IdleClock>> clocks)
        : m_sources(std::make_shared<Sources>(std::move(clocks))) {
        // Starts the first choice with an answer nobody waits for; until it lands, chosen() stays
        // NO_SOURCE.
        choose_async(m_sources, 0, NO_SOURCE, [](std::optional<IdleTicks>) {});
    }

    std::optional<IdleTicks> query() override {
        std::size_t chosen = m_sources->chosen();
        if (chosen != NO_SOURCE)
            if (auto ticks = m_sources->clocks[chosen]->query()) return ticks;
        // Fallback in index order, skipping the source that just failed; the first one that
        // answers becomes the choice.
        for (std::size_t index = 0; index < m_sources->clocks.size(); ++index) {
            if (index == chosen) continue;
            if (auto ticks = m_sources->clocks[index]->query()) {
                m_sources->choose(index);
                return ticks;
            }
        }
        m_sources->choose(NO_SOURCE);
        return std::nullopt;
    }

    void query_async(Answer done) override {
        std::size_t chosen = m_sources->chosen();
        // Nothing is chosen yet, or every source failed last time, so the search runs from the
        // first source.
        if (chosen == NO_SOURCE) return choose_async(m_sources, 0, NO_SOURCE, std::move(done));
        m_sources->clocks[chosen]->query_async(
            [sources = m_sources, chosen, done = std::move(done)](std::optional<IdleTicks> ticks) mutable {
                if (ticks) return done(ticks);
                // Restarts from 0 rather than from chosen + 1, so an earlier source that answers
                // again wins back its place.
                choose_async(std::move(sources), 0, chosen, std::move(done));
            });
    }

private:
    std::shared_ptr<Sources> m_sources;
};

}  // namespace

IdleTicks ticks_for_idle_ms(std::uint64_t idle_ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncated to 32 bits: idle times are differences modulo 2^32.
    auto now_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                             static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u);
    // The second value is the last input's tick, computed modulo 2^32. With now_ms = 5000 and
    // idle_ms = 8000, it is 4294964296, and now_ms minus that gives 8000 again.
    return IdleTicks{now_ms, static_cast<std::uint32_t>(now_ms - static_cast<std::uint32_t>(idle_ms))};
}

std::unique_ptr<IdleClock> make_session_idle_clock(std::vector<std::unique_ptr<IdleClock>> sources) {
    return std::make_unique<SessionIdleClock>(std::move(sources));
}

std::unique_ptr<IdleClock> make_session_idle_clock() {
    std::vector<std::unique_ptr<IdleClock>> sources;
    // Order sets priority: choose_async and query keep the first source in this list that answers.
    sources.push_back(make_mutter_idle_clock());
    // KWin and the wlroots compositors (sway): idle notices on GDK's display.
    sources.push_back(make_wayland_idle_clock(gdk_display_get_default()));
    sources.push_back(make_screensaver_idle_clock());
    // Debian 12's Xwayland has no screen-saver extension: X11 sessions only.
    sources.push_back(make_xss_idle_clock());
    return std::make_unique<SharedIdleReading>(make_session_idle_clock(std::move(sources)));
}

}  // namespace quelm::linux_shell
