#include "base/winrt_error_text.h"

#include <cstdio>

namespace quelm {

std::string winrt_error_text(std::string_view description, std::uint32_t code) {
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));
    auto end = description.find_last_not_of(" \t\n\v\f\r");
    if (end == std::string_view::npos) return code_text;
    std::string text(description.substr(0, end + 1));
    text += " (";
    text += code_text;
    text += ')';
    return text;
}

}  // namespace quelm
