#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "ports/app_handle.h"

namespace quelm {

inline constexpr std::string_view NATIVE_SHORTCUT_EVENT = "quelm-native-shortcut";
inline constexpr std::string_view SHORTCUT_HOOK_FAILED_LINE = "[native-shortcut] Windows keyboard hook 등록 실패\n";

// Virtual-key codes as the keyboard reports them.
inline constexpr std::uint32_t VK_DIGIT_1 = 0x31;
inline constexpr std::uint32_t VK_DIGIT_9 = 0x39;
inline constexpr std::uint32_t VK_NUMPAD_1 = 0x61;
inline constexpr std::uint32_t VK_NUMPAD_9 = 0x69;
inline constexpr std::uint32_t VK_KEY_F = 0x46;

// One keyboard event as the shortcut decision sees it. Shift is deliberately
// absent: it never changes the decision.
struct ShortcutKeyEvent {
    bool key_down = false;             // key-up and other messages are never taken
    bool own_window_in_front = false;  // any window of this process, dialogs included
    std::uint32_t vk_code = 0;
    bool alt_down = false;
    bool ctrl_down = false;
};

// The payload the key stands for ("alt-1" ... "alt-9", "channel-search"), or
// none when the key must be passed on. Pure and allocation-free; the texts
// are static.
std::optional<std::string_view> shortcut_payload(const ShortcutKeyEvent& key) noexcept;

// A process-wide cell that is filled once and never cleared or replaced;
// reading it takes no lock, so a key handler can look at it cheaply.
class AppHandleCell {
public:
    // The first non-null handle wins; later ones are dropped (false).
    bool set(AppHandlePtr app);
    AppHandle* get() const noexcept { return m_app.load(std::memory_order_acquire); }

private:
    std::mutex m_mutex;
    AppHandlePtr m_owner;
    std::atomic<AppHandle*> m_app{nullptr};
};

// The application handle for the shortcut handler, which the platform calls
// with no context of its own. Filled by start_shortcut_hook.
extern AppHandleCell APP_HANDLE;

// Decides on one key and, for a shortcut, sends "quelm-native-shortcut" with
// its payload through the cell's handle when there is one. Returns whether
// the key is taken: a shortcut is taken even while the cell is empty, and a
// key that is passed on costs no allocation.
bool handle_shortcut_key(const ShortcutKeyEvent& key, const AppHandleCell& cell) noexcept;

// Stores the handle in APP_HANDLE (the first one stays) and turns the
// shortcut capture on. Until then every key passes.
void start_shortcut_hook(AppHandlePtr app);
bool shortcut_hook_started() noexcept;

}  // namespace quelm
