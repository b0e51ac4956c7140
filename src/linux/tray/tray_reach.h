#pragma once

#include <chrono>
#include <functional>

namespace quelm::linux_shell {

// Whether a tray icon of the client is shown: registered with a
// StatusNotifierWatcher that has a tray host. Kept from the watcher's answers
// and signals; asks nothing. Main thread.
bool tray_item_reachable();

// Runs fn on the main thread when a tray icon becomes reachable (not when it
// already is); fn is dropped after the grace period. Main thread.
void when_tray_item_reachable(std::chrono::milliseconds grace, std::function<void()> fn);

// One tray icon of the process became shown (true) or stopped being shown.
void note_tray_item_reach(bool reachable);

}  // namespace quelm::linux_shell
