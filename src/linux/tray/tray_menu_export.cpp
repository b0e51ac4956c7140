/*
 * Builds a dbusmenu tree from the tray's menu entries, serves it at a bus path, and routes a
 * host's item activation back to the caller's callback by item id. The constructor makes one child
 * per entry under a fresh root, records each non-separator item's id and signal handler, then
 * hands the root to the server. The destructor disconnects those handlers, since each carries this
 * object as its user data. on_item_activated finds the clicked item among the recorded pairs.
 */
#include "linux/tray/tray_menu_export.h"

#include <cstdio>

namespace quelm::linux_shell {
namespace {

// dbusmenu reads "_" as a mnemonic mark; the menu texts are plain text.
std::string menu_label(const std::string& text) {
    // Each underscore is doubled so it shows as itself: "a_b" becomes "a__b".
    std::string label;
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

}  // namespace

TrayMenuExport::TrayMenuExport(const char* path, const std::vector<TrayMenuItem>& menu,
                               std::function<void(const std::string& item_id)> on_menu)
    : m_on_menu(std::move(on_menu)), m_server(adopt(dbusmenu_server_new(path))) {
    auto root = adopt(dbusmenu_menuitem_new());
    for (const auto& entry : menu) {
        // The root keeps a reference of its own to each child.
        auto owned_item = adopt(dbusmenu_menuitem_new());
        DbusmenuMenuitem* item = owned_item.get();
        if (entry.separator) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.text).c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
            // Separators get no id and no handler, so only labelled items can reach on_menu.
            m_item_ids.emplace_back(item, entry.id);
            gulong handler = g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                              G_CALLBACK(&TrayMenuExport::on_item_activated), this);
            m_item_handlers.emplace_back(item, handler);
        }
        dbusmenu_menuitem_child_append(root.get(), item);
    }
    dbusmenu_server_set_root(m_server.get(), root.get());
}

TrayMenuExport::~TrayMenuExport() {
    for (auto& [item, handler] : m_item_handlers) g_signal_handler_disconnect(item, handler);
}

void TrayMenuExport::on_item_activated(DbusmenuMenuitem* item, guint, gpointer user_data) {
    auto* self = static_cast<TrayMenuExport*>(user_data);
    // A host should not send clicks for a disabled item; one that does is ignored.
    if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
    // Linear search over the recorded pairs; an item that is not found is ignored.
    for (const auto& [known, id] : self->m_item_ids) {
        if (known != item) continue;
        // An exception from the callback stops here instead of unwinding through the GLib signal
        // emission.
        try {
            if (self->m_on_menu) self->m_on_menu(id);
        } catch (...) {
            std::fputs("[tray] menu handler failed\n", stderr);
        }
        return;
    }
}

}  // namespace quelm::linux_shell
