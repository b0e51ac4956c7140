#pragma once

#include <memory>

#include "base/status.h"
#include "linux/tray/tray_reach.h"
#include "ports/tray_port.h"

namespace quelm::linux_shell {

// A tray icon as a StatusNotifierItem on the session bus, with its menu
// exported through dbusmenu. It registers with the StatusNotifierWatcher now
// and again whenever a watcher (re)appears. Host clicks reach the options'
// handlers on the main thread: Activate (the left button's release) is a Left
// Up Click, SecondaryActivate a Middle one, ContextMenu a Right one.
// Main thread only; the icon lives as long as the returned pointer.
Result<std::shared_ptr<TrayPort>> build_sni_tray(TrayIconOptions options);

}  // namespace quelm::linux_shell
