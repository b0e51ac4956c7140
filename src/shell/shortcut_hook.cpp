#include "shell/shortcut_hook.h"

#include <array>

namespace quelm {

namespace {

constexpr std::array<std::string_view, 9> ALT_DIGIT_PAYLOADS = {
    "alt-1", "alt-2", "alt-3", "alt-4", "alt-5", "alt-6", "alt-7", "alt-8", "alt-9"};
constexpr std::string_view CHANNEL_SEARCH_PAYLOAD = "channel-search";

std::atomic<bool> g_hook_started{false};

}  // namespace

AppHandleCell APP_HANDLE;

std::optional<std::string_view> shortcut_payload(const ShortcutKeyEvent& key) noexcept {
    if (!key.key_down || !key.own_window_in_front) return std::nullopt;
    if (key.alt_down) {
        // Ctrl is not looked at here: Ctrl+Alt+2 is Alt+2.
        if (key.vk_code >= VK_DIGIT_1 && key.vk_code <= VK_DIGIT_9)
            return ALT_DIGIT_PAYLOADS[key.vk_code - VK_DIGIT_1];
        if (key.vk_code >= VK_NUMPAD_1 && key.vk_code <= VK_NUMPAD_9)
            return ALT_DIGIT_PAYLOADS[key.vk_code - VK_NUMPAD_1];
        // Alt with any other key falls through to the Ctrl+F test.
    }
    if (key.ctrl_down && key.vk_code == VK_KEY_F) return CHANNEL_SEARCH_PAYLOAD;
    return std::nullopt;
}

bool AppHandleCell::set(AppHandlePtr app) {
    if (!app) return false;
    std::lock_guard lock(m_mutex);
    if (m_owner) return false;
    m_owner = std::move(app);
    m_app.store(m_owner.get(), std::memory_order_release);
    return true;
}

bool handle_shortcut_key(const ShortcutKeyEvent& key, const AppHandleCell& cell) noexcept {
    auto payload = shortcut_payload(key);
    if (!payload) return false;
    if (AppHandle* app = cell.get()) {
        // Best effort: the key is taken whether or not the send works.
        try {
            app->broadcast_event(NATIVE_SHORTCUT_EVENT, std::string(*payload));
        } catch (...) {
        }
    }
    return true;
}

void start_shortcut_hook(AppHandlePtr app) {
    APP_HANDLE.set(std::move(app));
    g_hook_started.store(true, std::memory_order_release);
}

bool shortcut_hook_started() noexcept { return g_hook_started.load(std::memory_order_acquire); }

}  // namespace quelm
