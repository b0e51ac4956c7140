#pragma once

#include <string>
#include <string_view>

namespace quelm {

// A glob over window or web-view labels: "*" matches any run of characters
// (the empty one too); every other character matches itself.
class LabelPattern {
public:
    LabelPattern() = default;
    const std::string& text() const { return m_text; }
    bool matches(std::string_view label) const;

    bool operator==(const LabelPattern& other) const { return m_text == other.m_text; }

private:
    friend LabelPattern compile_window_pattern(std::string_view text);
    std::string m_text;
    std::size_t m_first_star = std::string::npos;  // the compiled form: where the literal prefix ends
};

LabelPattern compile_window_pattern(std::string_view text);

}  // namespace quelm
