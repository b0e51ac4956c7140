#include <gtest/gtest.h>

#include "shell/spell_checking_languages.h"

namespace quelm {
namespace {

using Names = std::vector<std::string>;

TEST(SpellCheckingLanguages, FromTheLocaleNamesInOrder) {
    struct Case {
        std::vector<std::string_view> locale;
        Names wanted;
    };
    const Case cases[] = {
        // GLib's list for LANG=ko_KR.UTF-8.
        {{"ko_KR.UTF-8", "ko_KR", "ko.UTF-8", "ko", "C"}, {"ko_KR"}},
        // LANGUAGE=ko:en_GB, and a bare language with no country before it.
        {{"ko", "en_GB.UTF-8", "en_GB", "en", "C"}, {"ko", "en_GB"}},
        {{"de_DE@euro", "de_DE", "de@euro", "de", "fr_CA", "fr", "C"}, {"de_DE", "fr_CA"}},
        {{"sr_RS.UTF-8@latin", "sr_RS", "sr", "C"}, {"sr_RS"}},
        // No language: the caller falls back on English.
        {{"C.UTF-8", "C", "POSIX"}, {}},
        {{}, {}},
        // Names that are not locales are dropped, not passed on.
        {{"", "_KR", "ko_", "../x", "ko_K1", "ko_KR"}, {"ko_KR"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (std::string_view name : c.locale) shown += std::string(name) + " ";
        EXPECT_EQ(spell_checking_languages(c.locale), c.wanted) << shown;
    }
}

}  // namespace
}  // namespace quelm
