#include "services/recent_toasts.h"

namespace quelm {

void RecentToasts::retain(std::unique_ptr<ShownToast> toast) {
    std::unique_ptr<ShownToast> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_toasts.push_back(std::move(toast));
        if (m_toasts.size() > MAX_RECENT_TOASTS) {
            dropped = std::move(m_toasts.front());
            m_toasts.pop_front();
        }
    }
    // Released outside the lock: a toast's teardown may take its adapter's
    // own lock, and no other lock is taken while this one is held.
}

RecentToasts& recent_toasts() {
    // Never destroyed: workers may still show toasts while the process exits.
    static RecentToasts* list = new RecentToasts;
    return *list;
}

}  // namespace quelm
