#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "config/access_authority.h"
#include "config/embedded_assets.h"

namespace quelm::linux_shell {

// The client's own origin: the start pages are served from the embedded
// assets under quelm-app://localhost/.
inline constexpr char APP_SCHEME[] = "quelm-app";
inline constexpr char APP_ORIGIN[] = "quelm-app://localhost";

void register_app_scheme(WebKitWebContext* context, const EmbeddedAssets& assets);

// Whether a page URL is one of the client's own pages.
bool is_app_page_url(std::string_view url);

// The page at this URL as the access authority sees it (none: an empty one).
CallingPage page_at(const char* uri);

// "/login" → "quelm-app://localhost/login"; absolute URLs pass unchanged.
std::string app_url_for(std::string_view app_relative_or_absolute);

}  // namespace quelm::linux_shell
