/*
 * Keeps a process-wide count of shown tray icons and a list of one-shot callbacks waiting for an
 * icon to be shown. note_tray_item_reach updates the count. When the count steps to exactly 1,
 * every waiter still within its deadline is run and all waiters are dropped.
 */
#include "linux/tray/tray_reach.h"

#include <glib.h>

#include <utility>
#include <vector>

namespace quelm::linux_shell {
namespace {

// How many of the process's tray icons a host shows, and who waits for one.
struct TrayReach {
    struct Waiter {
        gint64 deadline_us;
        std::function<void()> fn;
    };
    int reachable_items = 0;
    std::vector<Waiter> waiters;
};

TrayReach& tray_reach() {
    static TrayReach reach;
    return reach;
}

}  // namespace

bool tray_item_reachable() { return tray_reach().reachable_items > 0; }

void when_tray_item_reachable(std::chrono::milliseconds grace, std::function<void()> fn) {
    auto deadline = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(grace).count();
    tray_reach().waiters.push_back({deadline, std::move(fn)});
}

void note_tray_item_reach(bool reachable) {
    TrayReach& reach = tray_reach();
    // A second icon, or an icon lost, leaves the waiters queued.
    reach.reachable_items += reachable ? 1 : -1;
    if (!reachable || reach.reachable_items != 1) return;
    auto now = g_get_monotonic_time();
    // The list is taken out first, so a callback that registers a new waiter adds it to a fresh
    // list rather than the one being run.
    auto due = std::move(reach.waiters);
    reach.waiters.clear();
    for (auto& waiter : due)
        if (waiter.deadline_us >= now) waiter.fn();
}

}  // namespace quelm::linux_shell
