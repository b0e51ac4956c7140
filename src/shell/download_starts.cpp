#include "shell/download_starts.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace quelm {

std::size_t DownloadStarts::key_of(std::string_view url) {
    return std::hash<std::string_view>{}(url.substr(0, url.find('#')));
}

void DownloadStarts::forget_old(Time now) {
    std::erase_if(m_navigations, [now](const Navigation& entry) { return now - entry.at >= KEEP_FOR; });
    if (!m_menu_items.empty() && now - m_menu_at >= KEEP_FOR) m_menu_items.clear();
}

void DownloadStarts::navigated(std::string_view url, bool user_gesture, NavigationOutcome outcome, Time now) {
    forget_old(now);
    if (outcome != NavigationOutcome::Proceed) return;
    if (m_navigations.size() == MAX_KEPT) m_navigations.erase(m_navigations.begin());
    m_navigations.push_back({key_of(url), user_gesture, now});
}

void DownloadStarts::context_menu_shown(const std::vector<std::string_view>& item_urls, Time now) {
    m_menu_items.clear();
    for (std::string_view url : item_urls)
        if (!url.empty()) m_menu_items.push_back(key_of(url));
    m_menu_at = now;
}

bool DownloadStarts::user_started(std::string_view url, Time now) {
    forget_old(now);
    const std::size_t key = key_of(url);
    for (auto it = m_navigations.rbegin(); it != m_navigations.rend(); ++it) {
        if (it->key != key) continue;
        const bool gesture = it->user_gesture;
        m_navigations.erase(std::next(it).base());
        if (gesture) return true;
        break;
    }
    // The user picks one item of a menu, also one the page's script went
    // to before: the menu's gesture goes with that item.
    if (std::find(m_menu_items.begin(), m_menu_items.end(), key) == m_menu_items.end()) return false;
    m_menu_items.clear();
    return true;
}

}  // namespace quelm
