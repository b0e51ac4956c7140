#pragma once

#include <string_view>

#include "config/access_authority.h"

namespace quelm {

// Whether a web view showing this page may hear the client's events: the
// page must be admitted to listen ("plugin:event|listen"). Asked at each
// delivery, since the page may have changed since it started listening.
bool page_hears_events(const AccessAuthority& authority, std::string_view window_label, const CallingPage& page);

}  // namespace quelm
