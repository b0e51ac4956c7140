#include "shell/spell_checking_languages.h"

#include <algorithm>

namespace quelm {
namespace {

bool is_letters(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// "ko_KR.UTF-8@mod" -> "ko_KR"; nothing for a name that is no language.
std::string dictionary_name(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::string_view language = locale.substr(0, locale.find('_'));
    if (!is_letters(language) || language == "C" || language == "POSIX") return {};
    if (language.size() == locale.size()) return std::string(language);
    std::string_view country = locale.substr(language.size() + 1);
    if (!is_letters(country)) return {};
    return std::string(locale);
}

}  // namespace

std::vector<std::string> spell_checking_languages(const std::vector<std::string_view>& locale_names) {
    std::vector<std::string> names;
    for (std::string_view locale : locale_names) {
        std::string name = dictionary_name(locale);
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
        bool bare = name.find('_') == std::string::npos;
        // "ko" after "ko_KR" would load a second dictionary of the same language.
        if (bare && std::any_of(names.begin(), names.end(),
                                [&](const std::string& seen) { return seen.starts_with(name + "_"); }))
            continue;
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace quelm
