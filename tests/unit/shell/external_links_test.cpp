/*
 * Checks open_external_link, which validates the path in a page's JSON payload and hands its
 * canonical form to a link opener. It also checks service_error_page and service_retry_delay,
 * which build the page shown when the service cannot be loaded and the wait before retrying. The
 * opener fake records each link it opens and can be made to fail.
 */
#include <gtest/gtest.h>

#include "shell/external_links.h"
#include "shell/service_error_page.h"
#include "support/fakes/fake_link_opener.h"

namespace quelm {
namespace {

using RecordingOpener = testing::FakeLinkOpener;

// http, https, mailto and tel links open and answer null.
TEST(ShellOpen, OpensWebMailAndPhoneLinks) {
    RecordingOpener opener;
    for (const char* link : {"https://example.test/a?b#c", "http://example.test/", "mailto:a@b.test",
                             "tel:+82-10-1234"}) {
        auto answer = open_external_link(opener, {{"path", link}});
        ASSERT_TRUE(answer.has_value()) << link;
        EXPECT_EQ(*answer, nullptr);
    }
    // The canonical form leaves, never the page's raw text.
    EXPECT_TRUE(open_external_link(opener, {{"path", "  HTTPS://Example.TEST  "}}));
    // The fifth entry shows the canonical form. Surrounding spaces are trimmed, the scheme and
    // host are lowercased, and a root slash is added.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.test/a?b#c", "http://example.test/",
                                                       "mailto:a@b.test", "tel:+82-10-1234",
                                                       "https://example.test/"}));
}

// Every refused target gets the same message quoting its own text, and nothing reaches the opener.
TEST(ShellOpen, RefusesPathsOtherSchemesAndPrograms) {
    RecordingOpener opener;
    for (const char* target : {"/etc/passwd", "file:///etc/passwd", "~/x", "xterm", "javascript:alert(1)",
                               "ftp://example.test/", "smb://host/share", "", "quelm-app://localhost/"}) {
        auto answer = open_external_link(opener, {{"path", target}});
        ASSERT_FALSE(answer.has_value()) << target;
        EXPECT_EQ(answer.error(), std::string(target) +
                                      " cannot be opened: only http, https, mailto and tel links are opened");
    }
    // A with key naming a program is refused even when the link itself is allowed.
    auto with = open_external_link(opener, {{"path", "https://example.test/"}, {"with", "firefox"}});
    ASSERT_FALSE(with.has_value());
    EXPECT_NE(with.error().find("chosen program"), std::string::npos);
    // A payload that is not an object, a path that is not a string, or a missing path fails before
    // any scheme check.
    for (const nlohmann::json& payload : {nlohmann::json(nullptr), nlohmann::json("https://a.test/"),
                                          nlohmann::json{{"path", 5}}, nlohmann::json::object()})
        EXPECT_EQ(open_external_link(opener, payload).error(), "invalid args `path`: expected a link text")
            << payload.dump();
    EXPECT_TRUE(opener.opened.empty());
}

// The opener's own error text comes back as the answer's error.
TEST(ShellOpen, AHandlerThatFailsIsReported) {
    RecordingOpener opener;
    opener.fails = true;
    EXPECT_EQ(open_external_link(opener, {{"path", "https://example.test/"}}).error(), "no handler");
}

// Both the URL and the failure reason are HTML-escaped: <, >, & and the double quote become
// entities, both in the visible text and in the data-url attribute.
TEST(ServiceErrorPage, SaysWhatFailedWithoutLettingItBecomeMarkup) {
    auto page = service_error_page("https://q.test/?a=<b>&c\"x", "Could not connect: <script>x</script>",
                                   std::chrono::seconds(8), ServiceFailure::Network);
    // The page declares Korean and carries the #09090b colour. It shows the countdown seconds in
    // the quelm-retry-seconds span and has a button to retry now.
    EXPECT_NE(page.find("lang=\"ko\""), std::string::npos);
    EXPECT_NE(page.find("#09090b"), std::string::npos);
    EXPECT_NE(page.find("<span id=\"quelm-retry-seconds\">8</span>초 후에 다시 시도"), std::string::npos);
    EXPECT_NE(page.find(">지금 다시 시도</button>"), std::string::npos);
    EXPECT_NE(page.find("Could not connect: &lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    // The URL the button tries, as text and as the attribute the script reads.
    EXPECT_NE(page.find("<p class=\"detail\">https://q.test/?a=&lt;b&gt;&amp;c&quot;x</p>"), std::string::npos);
    EXPECT_NE(page.find("data-url=\"https://q.test/?a=&lt;b&gt;&amp;c&quot;x\""), std::string::npos);
    // The page's own script and nothing else.
    EXPECT_EQ(page.find("<script"), page.rfind("<script"));
    // Matching first and last positions mean at most one script tag. Together with this check, the
    // escaped reason adds no script of its own.
    EXPECT_EQ(page.find("<script>x"), std::string::npos);
}

// Network and certificate failures use different headlines, each checked for the absence of the
// other's wording. Both keep the countdown and the retry-now button.
TEST(ServiceErrorPage, TellsACertificateProblemFromANetworkOne) {
    struct Case {
        ServiceFailure failure;
        const char* says;
        const char* does_not_say;
    };
    const Case cases[] = {
        {ServiceFailure::Network, "서비스에 연결할 수 없습니다", "인증서"},
        {ServiceFailure::Certificate, "서버의 보안 인증서를 신뢰할 수 없습니다", "네트워크 연결을 확인해"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto page = service_error_page("https://q.test/", "reason", std::chrono::seconds(2), c.failure);
        EXPECT_NE(page.find(c.says), std::string::npos);
        EXPECT_EQ(page.find(c.does_not_say), std::string::npos);
        // Both count down and can try at once.
        EXPECT_NE(page.find(">2</span>초 후에 다시 시도"), std::string::npos);
        EXPECT_NE(page.find("지금 다시 시도"), std::string::npos);
    }
}

// The delay doubles starting from the second try and is capped at 60 seconds. Tries 0 and 1 give
// 2, try 2 gives 4 and try 5 gives 32. Try 6 would give 64 and is capped. Even 4294967295 tries
// stay at 60.
TEST(ServiceErrorPage, RetriesWaitLongerUpToAMinute) {
    std::vector<long long> delays;
    for (unsigned tries : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 100u, 4294967295u})
        delays.push_back(service_retry_delay(tries).count());
    EXPECT_EQ(delays, (std::vector<long long>{2, 2, 4, 8, 16, 32, 60, 60, 60, 60}));
}

}  // namespace
}  // namespace quelm
