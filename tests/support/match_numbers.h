#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm::testing {

// Matches text against a pattern in which each '#' stands for a decimal
// number; gives the numbers, or none when the text does not match.
inline std::optional<std::vector<std::uint64_t>> match_numbers(std::string_view text, std::string_view pattern) {
    std::vector<std::uint64_t> numbers;
    while (!pattern.empty()) {
        if (pattern.front() == '#') {
            std::size_t digits = 0;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
            if (digits == 0) return std::nullopt;
            numbers.push_back(std::stoull(std::string(text.substr(0, digits))));
            text.remove_prefix(digits);
        } else {
            if (text.empty() || text.front() != pattern.front()) return std::nullopt;
            text.remove_prefix(1);
        }
        pattern.remove_prefix(1);
    }
    if (!text.empty()) return std::nullopt;
    return numbers;
}

// Ends in a system error's " (os error N)".
inline bool ends_with_os_error(std::string_view text) {
    auto start = text.rfind(" (os error ");
    return start != std::string_view::npos && match_numbers(text.substr(start), " (os error #)").has_value();
}

}  // namespace quelm::testing
