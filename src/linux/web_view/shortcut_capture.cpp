#include "linux/web_view/shortcut_capture.h"

#include <cstdio>

namespace quelm::linux_shell {

namespace {

constexpr std::uint32_t VK_DIGIT_0 = 0x30;
constexpr std::uint32_t VK_LETTER_A = 0x41;
constexpr std::uint32_t VK_NUMPAD_0 = 0x60;

guint translate(const GdkEventKey* event, guint group) {
    GdkDisplay* display = event->window ? gdk_window_get_display(event->window) : gdk_display_get_default();
    if (!display) return event->keyval;
    auto state = GdkModifierType(event->state & ~(GDK_SHIFT_MASK | GDK_LOCK_MASK));
    guint keyval = 0;
    if (!gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(display), event->hardware_keycode, state,
                                             static_cast<gint>(group), &keyval, nullptr, nullptr, nullptr))
        return event->keyval;
    return keyval;
}

// Every event of the process passes here before GTK hands it to a window:
// the client's windows, its dialogs (the folder chooser) and a detached
// inspector alike. WebKit hands a key the page did not handle back to its
// toplevel through GTK directly, so each key is seen here once.
void on_gdk_event(GdkEvent* event, gpointer) {
    if (event->type == GDK_KEY_PRESS && shortcut_hook_started() &&
        handle_shortcut_key(shortcut_key_event(&event->key), APP_HANDLE))
        return;
    gtk_main_do_event(event);
}

void write_failure_line() {
    std::fwrite(SHORTCUT_HOOK_FAILED_LINE.data(), 1, SHORTCUT_HOOK_FAILED_LINE.size(), stderr);
}

}  // namespace

std::uint32_t shortcut_vk_code(guint keyval) noexcept {
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return VK_DIGIT_0 + (keyval - GDK_KEY_0);
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return VK_LETTER_A + (keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return VK_LETTER_A + (keyval - GDK_KEY_A);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return VK_NUMPAD_0 + (keyval - GDK_KEY_KP_0);
    switch (keyval) {  // the keypad without NumLock
    case GDK_KEY_KP_Insert: return VK_NUMPAD_0;
    case GDK_KEY_KP_End: return VK_NUMPAD_0 + 1;
    case GDK_KEY_KP_Down: return VK_NUMPAD_0 + 2;
    case GDK_KEY_KP_Page_Down: return VK_NUMPAD_0 + 3;
    case GDK_KEY_KP_Left: return VK_NUMPAD_0 + 4;
    case GDK_KEY_KP_Begin: return VK_NUMPAD_0 + 5;
    case GDK_KEY_KP_Right: return VK_NUMPAD_0 + 6;
    case GDK_KEY_KP_Home: return VK_NUMPAD_0 + 7;
    case GDK_KEY_KP_Up: return VK_NUMPAD_0 + 8;
    case GDK_KEY_KP_Page_Up: return VK_NUMPAD_0 + 9;
    default: return 0;
    }
}

ShortcutKeyEvent shortcut_key_event(const GdkEventKey* event) noexcept {
    std::uint32_t vk = shortcut_vk_code(translate(event, event->group));
    if (vk == 0 && event->group != 0) vk = shortcut_vk_code(translate(event, 0));
    ShortcutKeyEvent key;
    key.key_down = event->type == GDK_KEY_PRESS;
    // The desktop sends keys to the focused window: a key that reaches one of
    // our toplevels means a window of this process is in front.
    key.own_window_in_front = true;
    key.vk_code = vk;
    key.alt_down = (event->state & GDK_MOD1_MASK) != 0;
    key.ctrl_down = (event->state & GDK_CONTROL_MASK) != 0;
    return key;
}

bool install_shortcut_capture(GdkDisplay* display) {
    if (!display) {
        write_failure_line();
        return false;
    }
    static bool installed = false;
    if (!installed) gdk_event_handler_set(on_gdk_event, nullptr, nullptr);
    installed = true;
    return true;
}

}  // namespace quelm::linux_shell
