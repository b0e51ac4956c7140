/*
 * Tests autostart_entry_is_on against desktop-entry texts. It reads the [Desktop Entry] group and
 * returns false when Hidden is true or X-GNOME-Autostart-enabled is false.
 */
#include <gtest/gtest.h>

#include "shell/autostart_entry.h"

namespace quelm {
namespace {

// A minimal valid entry that the cases extend with one or more extra lines.
constexpr char HEAD[] = "[Desktop Entry]\nType=Application\nName=quelm\nExec=/usr/bin/quelm --autostart\n";

struct EntryCase {
    const char* what;
    std::string text;
    bool on;
};

TEST(AutostartEntry, IsOnUnlessTheDesktopWouldSkipIt) {
    const std::string head = HEAD;
    // Booleans accept "true", "false" and "1", while "yes" and "off" are ignored. Keys match
    // case-sensitively, and localised keys, comments and other groups are ignored. Spaces around
    // "=" and CRLF lines are tolerated, and the last value for a key wins. With no [Desktop Entry]
    // group, and for an empty file, the answer is off.
    const EntryCase cases[] = {
        {"as the client writes it", head + "Terminal=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"no switch at all", head, true},
        {"hidden", head + "Hidden=true\n", false},
        {"hidden, GLib's other spelling", head + "Hidden=1\n", false},
        {"not hidden", head + "Hidden=false\n", true},
        {"switched off by GNOME's tool", head + "X-GNOME-Autostart-enabled=false\n", false},
        {"switched off, spaces around the sign", head + "X-GNOME-Autostart-enabled = false \n", false},
        {"switched off, CRLF lines", "[Desktop Entry]\r\nExec=quelm\r\nX-GNOME-Autostart-enabled=false\r\n", false},
        {"switched off, then on again: the last value counts",
         head + "X-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"hidden although enabled", head + "X-GNOME-Autostart-enabled=true\nHidden=true\n", false},
        {"a value that is no boolean changes nothing", head + "Hidden=yes\nX-GNOME-Autostart-enabled=off\n", true},
        {"keys are case-sensitive", head + "hidden=true\nx-gnome-autostart-enabled=false\n", true},
        {"a localised key is another key", head + "Hidden[de]=true\n", true},
        {"commented out", head + "# Hidden=true\n#X-GNOME-Autostart-enabled=false\n", true},
        {"in another group", head + "[Desktop Action hide]\nHidden=true\nX-GNOME-Autostart-enabled=false\n", true},
        {"another group before the main one", "[Other]\nHidden=true\n" + head, true},
        {"no final newline", head + "Hidden=true", false},
        {"no [Desktop Entry] group", "Type=Application\nExec=quelm\n", false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart_entry_is_on(c.text), c.on) << c.what;
}

}  // namespace
}  // namespace quelm
