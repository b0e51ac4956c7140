#pragma once

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "linux/glib_holders.h"
#include "ports/tray_port.h"

namespace quelm::linux_shell {

// A tray icon's menu exported through dbusmenu at `path` on the session
// bus. A host's click on an enabled item reaches on_menu with the item's id,
// on the main thread; nothing reaches it once this is gone. Main thread only.
class TrayMenuExport {
public:
    TrayMenuExport(const char* path, const std::vector<TrayMenuItem>& menu,
                   std::function<void(const std::string& item_id)> on_menu);
    ~TrayMenuExport();
    TrayMenuExport(const TrayMenuExport&) = delete;
    TrayMenuExport& operator=(const TrayMenuExport&) = delete;

private:
    static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer user_data);

    std::function<void(const std::string&)> m_on_menu;
    GPtr<DbusmenuServer> m_server;
    std::vector<std::pair<DbusmenuMenuitem*, std::string>> m_item_ids;
    std::vector<std::pair<DbusmenuMenuitem*, gulong>> m_item_handlers;
};

}  // namespace quelm::linux_shell
