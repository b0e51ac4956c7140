#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "ports/notifier.h"

namespace quelm {

inline constexpr std::size_t MAX_RECENT_TOASTS = 50;

// The last shown toasts of both kinds, oldest first. Nothing reads them: the
// list keeps each toast, and with it its click handler, alive after the call
// that showed it has returned.
class RecentToasts {
public:
    // Any thread. Drops the oldest toast beyond MAX_RECENT_TOASTS.
    void retain(std::unique_ptr<ShownToast> toast);

private:
    std::mutex m_mutex;
    std::deque<std::unique_ptr<ShownToast>> m_toasts;
};

// RECENT_TOASTS: one list for the process, created on first use.
RecentToasts& recent_toasts();

}  // namespace quelm
