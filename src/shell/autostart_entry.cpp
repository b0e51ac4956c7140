#include "shell/autostart_entry.h"

#include <optional>

namespace quelm {
namespace {

constexpr std::string_view MAIN_GROUP = "[Desktop Entry]";
constexpr std::string_view BLANKS = " \t\r";

std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// A boolean as GLib's key files read it; anything else is no value.
std::optional<bool> boolean_value(std::string_view value) {
    if (value == "true" || value == "1") return true;
    if (value == "false" || value == "0") return false;
    return std::nullopt;
}

}  // namespace

bool autostart_entry_is_on(std::string_view text) {
    bool in_main_group = false;
    bool has_main_group = false;
    // A key given twice counts with its last value, as GLib reads it.
    bool hidden = false;
    bool enabled = true;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_main_group = line == MAIN_GROUP;
            has_main_group = has_main_group || in_main_group;
            continue;
        }
        auto equals = line.find('=');
        if (!in_main_group || equals == std::string_view::npos) continue;
        std::string_view key = trimmed(line.substr(0, equals));
        auto value = boolean_value(trimmed(line.substr(equals + 1)));
        if (!value) continue;
        if (key == "Hidden") hidden = *value;
        if (key == "X-GNOME-Autostart-enabled") enabled = *value;
    }
    return has_main_group && !hidden && enabled;
}

}  // namespace quelm
