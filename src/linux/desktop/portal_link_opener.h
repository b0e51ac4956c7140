#pragma once

#include <memory>

#include "ports/link_opener.h"

namespace quelm::linux_shell {

// Opens links through the desktop portal (org.freedesktop.portal.OpenURI)
// where one runs on the session bus, else with the handler the user's
// desktop settings name for the scheme.
std::unique_ptr<LinkOpener> make_portal_link_opener();

}  // namespace quelm::linux_shell
