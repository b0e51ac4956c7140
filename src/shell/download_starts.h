#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "shell/navigation_policy.h"

namespace quelm {

// Who started a download in one window, as far as the engine lets the
// client know: a download reaches the client only as its request, so the
// user's part has to be told by the navigation that led to it, or by the
// context menu, which starts downloads without one. Times are the caller's
// monotonic clock.
class DownloadStarts {
public:
    using Time = std::chrono::steady_clock::time_point;

    // A slow server may answer long after the click.
    static constexpr std::chrono::seconds KEEP_FOR{300};

    // The navigation policy decided a navigation of the window or one of
    // its frames to url. Only one that proceeds is kept: a click the window
    // refused or handed to the browser started nothing here.
    void navigated(std::string_view url, bool user_gesture, NavigationOutcome outcome, Time now);

    // The user opened the context menu over an item: the URLs of its link,
    // image or media, which its download items fetch. Each menu replaces
    // the one before.
    void context_menu_shown(const std::vector<std::string_view>& item_urls, Time now);

    // Whether the user started the download of url: the latest navigation
    // there, when the user made it, or else the last context menu, when it
    // was opened over that URL. Each counts once.
    bool user_started(std::string_view url, Time now);

private:
    static constexpr std::size_t MAX_KEPT = 64;

    struct Navigation {
        std::size_t key;
        bool user_gesture;
        Time at;
    };

    // A data: URL may be megabytes: keep its hash, without the fragment,
    // which the request does not carry.
    static std::size_t key_of(std::string_view url);
    void forget_old(Time now);

    std::vector<Navigation> m_navigations;
    std::vector<std::size_t> m_menu_items;
    Time m_menu_at{};
};

}  // namespace quelm
