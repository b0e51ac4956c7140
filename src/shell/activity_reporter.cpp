#include "shell/activity_reporter.h"

#include <system_error>
#include <thread>

#include "shell/idle_time.h"

namespace quelm {

bool counts_as_activity(std::optional<std::uint32_t> idle_ms) {
    return !idle_ms || *idle_ms <= ACTIVITY_IDLE_LIMIT_MS;
}

void report_activity_once(AppHandle& app, IdleClock& clock) {
    if (counts_as_activity(query_idle_ms(clock))) app.broadcast_event(PC_USER_ACTIVE_EVENT, nullptr);
}

void run_activity_loop(AppHandle& app, IdleClock& clock, const std::function<bool()>& sleep_period) {
    while (sleep_period()) report_activity_once(app, clock);
}

void run_activity_reporter(AppHandlePtr app) {
    run_activity_loop(*app, app->idle_clock(), [] {
        std::this_thread::sleep_for(ACTIVITY_PERIOD_S);
        return true;
    });
    // The loop above never stops.
    std::abort();
}

Status start_activity_reporter(AppHandlePtr app) {
    try {
        std::thread(run_activity_reporter, std::move(app)).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("failed to spawn thread: ") + error.what());
    }
    return ok();
}

}  // namespace quelm
