#include "shell/event_delivery.h"

namespace quelm {

bool page_hears_events(const AccessAuthority& authority, std::string_view window_label, const CallingPage& page) {
    return authority.admits_plugin_command("plugin:event|listen", window_label, window_label, page);
}

}  // namespace quelm
