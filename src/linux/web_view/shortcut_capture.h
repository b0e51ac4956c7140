#pragma once

#include <cstdint>

#include <gtk/gtk.h>

#include "shell/shortcut_hook.h"

namespace quelm::linux_shell {

// The virtual-key code of a GDK key value: digits 0x30..0x39, letters
// 0x41..0x5A, the keypad's digits 0x60..0x69 with or without NumLock (KP_End
// is keypad 1, ...); 0 for every other key.
std::uint32_t shortcut_vk_code(guint keyval) noexcept;

// The shortcut decision's record of a key event. The key is read without
// Shift and Caps Lock, so Alt+Shift+3 is Alt with the 3 key as it is for the
// keyboard; a key of a non-Latin layout falls back to the first layout.
ShortcutKeyEvent shortcut_key_event(const GdkEventKey* event) noexcept;

// Catches the shortcuts in every window of the process on this display
// before any widget sees them: they go to the page as
// "quelm-native-shortcut" through APP_HANDLE once start_shortcut_hook has
// run, and no window gets the key. Installing twice is installing once.
// Writes the "[native-shortcut]" line when there is no display. Main thread,
// after GTK is initialised.
bool install_shortcut_capture(GdkDisplay* display);

}  // namespace quelm::linux_shell
