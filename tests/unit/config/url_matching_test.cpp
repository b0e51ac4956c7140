#include <gtest/gtest.h>

#include <optional>

#include "config/label_pattern.h"
#include "config/url/url.h"
#include "config/url/url_pattern.h"

namespace quelm {
namespace {

TEST(UrlParser, SerialisesAsTheUrlStandardDoes) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"HTTPS://QUELM.EXAMPLE/x", "https://quelm.example/x"},
        {" \t https://h/ \n", "https://h/"},
        {"https://quelm.example:443/", "https://quelm.example/"},
        {"https://quelm.example:000443/", "https://quelm.example/"},
        {"http://h:80", "http://h/"},
        {"https://h:8443", "https://h:8443/"},
        {"https://h:65536/", std::nullopt},
        {"https://h:12a/", std::nullopt},
        {"https://h/a/./b/../c", "https://h/a/c"},
        {"https://h/%2e%2E/c", "https://h/c"},
        {"https://h/a/..", "https://h/"},
        {"https://h\\a\\b", "https://h/a/b"},
        {"https://h/ a\"<>`{}", "https://h/%20a%22%3C%3E%60%7B%7D"},
        {"https://h/%", "https://h/%"},
        {"https://h/\xFF", "https://h/%EF%BF%BD"},
        {"https://h?q= x'\"#f x`", "https://h/?q=%20x%27%22#f%20x%60"},
        {"https://u:p@h/", "https://u:p@h/"},
        {"https://a@b@h/", "https://a%40b@h/"},
        {"https://@h/", "https://h/"},
        {"https://u@/", std::nullopt},
        {"https:///x", "https://x/"},
        {"https:h", "https://h/"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://1.0x10.0/", "https://1.16.0.0/"},
        {"https://0/", "https://0.0.0.0/"},
        {"https://1.2.3.4./", "https://1.2.3.4/"},
        {"https://1.2.3.256/", std::nullopt},
        {"https://999999999999/", std::nullopt},
        {"https://[::1]:8080/", "https://[::1]:8080/"},
        {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
        {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
        {"https://[::ffff:1.2.3.4]/", "https://[::ffff:102:304]/"},
        {"https://[::1/", std::nullopt},
        {"https://caf\xC3\xA9.example/", "https://xn--caf-dma.example/"},
        {"https://XN--CAF-DMA.example/", "https://xn--caf-dma.example/"},
        {"https://fa\xC3\x9F.example/", "https://xn--fa-hia.example/"},
        {"https://\xEF\xBD\x91uelm.example/", "https://quelm.example/"},
        {"https://ex%41mple.com/", "https://example.com/"},
        {"https://example.com./", "https://example.com./"},
        {"https://a b/", std::nullopt},
        {"https://%zz/", std::nullopt},
        {"https://h%00/", std::nullopt},
        {"file:///C|/x", "file:///C:/x"},
        {"file://localhost/etc", "file:///etc"},
        {"sc:/..//p", "sc:/.//p"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"sc://h:1/x", "sc://h:1/x"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1abc:", std::nullopt},
        {"no-colon", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        auto url = parse_url(input);
        ASSERT_EQ(url.has_value(), expected.has_value());
        if (url) {
            EXPECT_EQ(url->href(), *expected);
        }
    }
}

TEST(UrlPattern, CompletesAndMatchesComponentByComponent) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        // An incomplete pattern takes any path, query and fragment.
        {"https://h", "https://h/anything?q#f", true},
        {"https://h/", "https://h/a/b", true},
        {"https://h/x", "https://h/x?y=1#z", true},
        {"https://h/x", "https://h/x/y", false},
        {"https://h/**", "https://h", true},
        // Only the default port when the pattern names none.
        {"https://h/**", "https://h:443/", true},
        {"https://h/**", "https://h:444/", false},
        {"https://h:444/**", "https://h:444/", true},
        {"https://h:443/**", "https://h/", true},
        {"https://*.h/**", "https://a.b.h/", true},
        {"https://*.h/**", "https://h/", false},
        {"https://*.h/**", "https://ah/", false},
        {"https://h/files/*.png", "https://h/files/a/b.png", true},
        {"https://h/files/*.png", "https://h/files/a.png.txt", false},
        // Named groups, optional groups and repeated segments.
        {"https://h/users/:id", "https://h/users/42", true},
        {"https://h/users/:id", "https://h/users/42/x", false},
        {"https://h/users/:id", "https://h/users/", false},
        {"https://{www.}?h.example/**", "https://h.example/", true},
        {"https://{www.}?h.example/**", "https://www.h.example/", true},
        {"https://{www.}?h.example/**", "https://wwwh.example/", false},
        {"https://h/a/:rest+", "https://h/a/x/y", true},
        {"https://h/a/:rest+", "https://h/a", false},
        {"https://h/a/:rest*", "https://h/a", true},
        {"http{s}?://h/**", "http://h/", true},
        {"http{s}?://h/**", "https://h/", true},
        {"http{s}?://h/**", "ftp://h/", false},
        {"https://H.EXAMPLE/**", "https://h.example/", true},
        {"https://caf\xC3\xA9.example/**", "https://xn--caf-dma.example/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
        auto pattern = UrlPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.matches);
    }
}

TEST(UrlPattern, RefusesPatternsItCannotCompile) {
    for (const char* text : {"quelm.example/**", "/**", "https://(a|b).example/**", "https://a b/**",
                             "https://h:99999/**", "https://h/{x", "https://h/:id/:id", ""})
        EXPECT_FALSE(UrlPattern::compile(text)) << text;
}

TEST(LabelPattern, StarMatchesAnyRun) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    const Case cases[] = {
        {"*", "", true},          {"*", "x", true},           {"main", "main", true},   {"main", "mai", false},
        {"main", "main ", false}, {"window-*", "window-", true}, {"window-*", "windo", false},
        {"a*b", "ab", true},      {"a*b", "axxb", true},      {"a*b", "axxbc", false},  {"a*b*c", "abbc", true},
        {"a*a", "a", false},      {"a*a", "aa", true},        {"*a", "bbbba", true},    {"*a", "ab", false},
        {"**", "abc", true},      {"*-*", "-", true},         {"x*y*z", "xyzyz", true}, {"x*y*z", "xzy", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compile_window_pattern(c.pattern).matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
}

}  // namespace
}  // namespace quelm
