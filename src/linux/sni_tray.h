#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/status.h"
#include "ports/tray_port.h"

namespace quelm::linux_shell {

// A tray icon as a StatusNotifierItem on the session bus, with its menu
// exported through dbusmenu. It registers with the StatusNotifierWatcher now
// and again whenever a watcher (re)appears. Host clicks reach the options'
// handlers on the main thread: Activate (the left button's release) is a Left
// Up Click, SecondaryActivate a Middle one, ContextMenu a Right one.
// Main thread only; the icon lives as long as the returned pointer.
Result<std::shared_ptr<TrayPort>> build_sni_tray(TrayIconOptions options);

// Whether a tray icon of the client is shown: registered with a
// StatusNotifierWatcher that has a tray host. Kept from the watcher's answers
// and signals; asks nothing. Main thread.
bool tray_item_reachable();

// Runs fn on the main thread when a tray icon becomes reachable (not when it
// already is); fn is dropped after the grace period. Main thread.
void when_tray_item_reachable(std::chrono::milliseconds grace, std::function<void()> fn);

}  // namespace quelm::linux_shell
