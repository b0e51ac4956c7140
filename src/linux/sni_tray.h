#pragma once

#include <memory>

#include "base/status.h"
#include "ports/tray_port.h"

namespace quelm {

// A tray icon as a StatusNotifierItem on the session bus, with its menu
// exported through dbusmenu. It registers with the StatusNotifierWatcher now
// and again whenever a watcher (re)appears. Host clicks reach the spec's
// handlers on the main thread: Activate (the left button's release) is a Left
// Up Click, SecondaryActivate a Middle one, ContextMenu a Right one.
// Main thread only; the icon lives as long as the returned pointer.
Result<std::shared_ptr<TrayPort>> build_sni_tray(TrayIconSpec spec);

// Whether a tray host is registered with the StatusNotifierWatcher right now
// (false without a watcher). A blocking bus call of at most a second.
bool tray_host_present();

}  // namespace quelm
