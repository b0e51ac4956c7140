#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace quelm {

namespace detail {
inline void append_arg(std::string& out, std::string_view value) { out += value; }
inline void append_arg(std::string& out, const std::string& value) { out += value; }
inline void append_arg(std::string& out, const char* value) { out += value; }
inline void append_arg(std::string& out, char value) { out += value; }
inline void append_arg(std::string& out, bool value) { out += value ? "true" : "false"; }
template <std::integral T>
void append_arg(std::string& out, T value) { out += std::to_string(value); }
}  // namespace detail

// Fills each "{}" of the template with the next argument, in order (texts
// as they are, integers in decimal, bools as true/false). Surplus "{}" stay.
template <typename... Args>
std::string format_text(std::string_view tmpl, const Args&... args) {
    std::string out;
    out.reserve(tmpl.size() + 16 * sizeof...(Args));
    auto fill_next = [&](const auto& arg) {
        auto slot = tmpl.find("{}");
        if (slot == std::string_view::npos) return;
        out += tmpl.substr(0, slot);
        detail::append_arg(out, arg);
        tmpl.remove_prefix(slot + 2);
    };
    (fill_next(args), ...);
    out += tmpl;
    return out;
}

}  // namespace quelm
