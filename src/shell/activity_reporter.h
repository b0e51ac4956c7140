#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ports/app_handle.h"
#include "ports/idle_clock.h"

namespace quelm {

inline constexpr std::chrono::seconds ACTIVITY_PERIOD_S{30};
// Idle times up to and including this still count as the user being there.
inline constexpr std::uint32_t ACTIVITY_IDLE_LIMIT_MS = 179'999;
inline constexpr std::string_view PC_USER_ACTIVE_EVENT = "pc-user-active";

// A failed idle query counts as activity: better one heartbeat too many than a
// user shown away while typing.
bool counts_as_activity(std::optional<std::uint32_t> idle_ms);

// One check: sends "pc-user-active" (null) unless the user has been idle for
// longer than the limit. A failed send is dropped.
void report_activity_once(AppHandle& app, IdleClock& clock);

// Calls sleep_period before each check and stops when it returns false. The
// spacing is the sleep plus the check: no fixed rate, no catching up.
void run_activity_loop(AppHandle& app, IdleClock& clock, const std::function<bool()>& sleep_period);

// The heartbeat thread's body: a check every ACTIVITY_PERIOD_S with the app's
// idle clock, the first one a period after the start, for the life of the
// process.
[[noreturn]] void run_activity_reporter(AppHandlePtr app);

// Starts run_activity_reporter on a detached thread. The error is
// "failed to spawn thread: " and the system's reason; start-up treats it as fatal.
Status start_activity_reporter(AppHandlePtr app);

}  // namespace quelm
