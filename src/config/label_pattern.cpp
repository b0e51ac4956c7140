#include "config/label_pattern.h"

namespace quelm {

LabelPattern compile_window_pattern(std::string_view text) {
    LabelPattern pattern;
    pattern.m_text = std::string(text);
    pattern.m_first_star = pattern.m_text.find('*');
    return pattern;
}

bool LabelPattern::matches(std::string_view label) const {
    std::string_view pattern = m_text;
    if (m_first_star == std::string::npos) return label == pattern;
    if (label.substr(0, m_first_star) != pattern.substr(0, m_first_star)) return false;
    // Greedy glob with one backtrack point: the latest "*" absorbs what a
    // later literal could not match.
    std::size_t p = m_first_star, l = m_first_star;
    std::size_t star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace quelm
