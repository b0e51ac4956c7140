#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelm {

// The dictionary that spell checking falls back on when none of the user's
// languages has one.
inline constexpr std::string_view FALLBACK_SPELL_CHECKING_LANGUAGE = "en_US";

// The dictionary names to ask for, best first, from the user's locale names
// in order of preference ("ko_KR.UTF-8", "ko_KR", "ko", "C", as GLib lists
// them): each as language_COUNTRY or language, without codeset and modifier,
// once; a bare language only where no name of that language with a country
// came before it. "C" and "POSIX" name no language.
std::vector<std::string> spell_checking_languages(const std::vector<std::string_view>& locale_names);

}  // namespace quelm
