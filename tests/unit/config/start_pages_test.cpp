#include <gtest/gtest.h>

#include <random>

#include "config/asset_resolver.h"
#include "config/embedded_assets.h"
#include "config/media_type.h"

namespace quelm {
namespace {

const EmbeddedAssets& assets() {
    static const EmbeddedAssets table = make_embedded_assets();
    return table;
}

const std::string origin = std::string("https://") + QUELM_SERVICE_DOMAIN;

TEST(StartPages, FourEntriesInStoredOrder) {
    std::vector<std::string> keys;
    for (const EmbeddedAsset& entry : list_assets(assets())) keys.emplace_back(entry.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/.keep", "/index.html", "/.gitkeep", "/splashscreen.html"}));
    EXPECT_EQ(list_assets(assets()).front().brotli.size(), 1u);  // the stream of an empty input
    EXPECT_EQ(lookup_asset(assets(), "/.keep"), "");
    EXPECT_TRUE(asset_csp_hashes(assets(), "/index.html").empty());
    EXPECT_TRUE(assets().globalCspHashes.empty() && assets().pageCspHashes.empty());
}

TEST(StartPages, LookupIsExactAndDecompresses) {
    for (const char* key : {"/index.html", "/splashscreen.html", "/.gitkeep"}) {
        auto bytes = lookup_asset(assets(), key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_FALSE(bytes->empty());
        EXPECT_EQ(lookup_asset(assets(), key), bytes) << "every lookup decodes the same bytes";
    }
    for (const char* key : {"index.html", "/INDEX.HTML", "/index.html/", "/index", "", "/"})
        EXPECT_FALSE(lookup_asset(assets(), key)) << key;
}

TEST(StartPages, IndexSendsTheWindowToTheServiceOrigin) {
    const std::string page = *lookup_asset(assets(), "/index.html");
    EXPECT_TRUE(page.starts_with("<!doctype html>"));
    EXPECT_NE(page.find("<html lang=\"ko\">"), std::string::npos);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0; url=" + origin + "\">"), std::string::npos);
    EXPECT_NE(page.find("<script>location.replace(\"" + origin + "\");</script>\n</body>"), std::string::npos);
    EXPECT_LT(page.find("<meta charset=\"utf-8\">"), page.find("<title>quelm</title>"));
    EXPECT_LT(page.find("<title>quelm</title>"), page.find("http-equiv=\"refresh\""));
    // The connection to the service is opened while the page is still parsed.
    const std::size_t preconnect = page.find("<link rel=\"preconnect\" href=\"" + origin + "\">");
    ASSERT_NE(preconnect, std::string::npos);
    EXPECT_LT(page.find("http-equiv=\"refresh\""), preconnect);
    EXPECT_LT(preconnect, page.find("<style>"));
    EXPECT_EQ(page.find("<link"), page.rfind("<link"));
    EXPECT_EQ(page.find('@'), page.find("@keyframes")) << "no template marker left";
    EXPECT_EQ(page.find("<script"), page.rfind("<script"));
}

TEST(StartPages, SplashscreenIsStatic) {
    const std::string page = *lookup_asset(assets(), "/splashscreen.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("refresh"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"UTF-8\">"), std::string::npos);
    const char* comments[] = {"/* 좌측 워크스페이스 레일 */", "/* 좌측 사이드바 */", "/* 메인 영역 */",
                              "/* skeleton 색상 + 펄스 */"};
    std::size_t last = 0;
    for (const char* comment : comments) {
        std::size_t at = page.find(comment);
        ASSERT_NE(at, std::string::npos) << comment;
        EXPECT_GT(at, last);
        last = at;
    }
}

TEST(AssetResolver, FallbacksAndMediaTypes) {
    struct Case {
        std::string request, key, mime_type;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/login", "/index.html", "text/html"},
        {"/login/", "/index.html", "text/html"},
        {"/splashscreen", "/splashscreen.html", "text/html"},
        {"/splashscreen.html", "/splashscreen.html", "text/html"},
        {"/index.html?from=tray#top", "/index.html", "text/html"},
        {"/index.html#frag?x", "/index.html", "text/html"},
        {"/.keep", "/.keep", "application/octet-stream"},
        {"/.gitkeep", "/.gitkeep", "application/octet-stream"},
        {"/missing.png", "/index.html", "text/html"},
        {"/app/main.js", "/index.html", "text/html"},
        {"/%69ndex.html", "/index.html", "text/html"},
        {"//index.html", "/index.html", "text/html"},
        {"/./index.html", "/index.html", "text/html"},
        {"/../index.html", "/index.html", "text/html"},
        {"/../../etc/passwd", "/index.html", "text/html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
        {std::string("/index.html\0.png", 16), "/index.html", "text/html"},
        {"/%00", "/index.html", "text/html"},
        {"/\xFF\xFE", "/index.html", "text/html"},
        {"/%C3%28", "/index.html", "text/html"},
        {"/" + std::string(1 << 20, 'a'), "/index.html", "text/html"},
        {"?only=query", "/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        auto answer = resolve_app_asset(assets(), c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->mime_type, c.mime_type);
        EXPECT_EQ(answer->bytes, *lookup_asset(assets(), c.key));
    }
}

// Whatever the request, the answer is an embedded entry.
TEST(AssetResolver, RandomRequestsAreAnsweredFromTheTable) {
    std::mt19937 random(7);
    static constexpr char specials[] = "/%.?#\\\0\xFF\xC3\x80";
    const std::string alphabet = std::string(specials, sizeof specials - 1) + "aZ09index.html";
    for (int i = 0; i < 3000; ++i) {
        std::string request(random() % 48, ' ');
        for (char& c : request) c = alphabet[random() % alphabet.size()];
        auto answer = resolve_app_asset(assets(), request);
        ASSERT_TRUE(answer) << request;
        EXPECT_TRUE(lookup_asset(assets(), answer->key)) << request;
    }
}

// With a start page that is not recognisable as HTML, the requested path's
// extension decides, and "/login" has none.
TEST(AssetResolver, ContentThatIsNotHtmlFallsBackToTheExtension) {
    static constexpr char plain_text_stream[] = {'\x0b', '\x02', '\x80', 'h', 'e', 'l', 'l', 'o', '\x03'};  // "hello"
    EmbeddedAssets custom{{{"/index.html", {plain_text_stream, sizeof plain_text_stream}}}, {}, {}};
    ASSERT_EQ(lookup_asset(custom, "/index.html"), "hello");
    EXPECT_EQ(resolve_app_asset(custom, "/login")->mime_type, "application/octet-stream");
    EXPECT_EQ(resolve_app_asset(custom, "/style.css")->mime_type, "text/css");
    EXPECT_EQ(resolve_app_asset(custom, "/a.svg")->mime_type, "image/svg+xml");

    static constexpr char corrupt[] = {'\x1b', '\x4a', '\x0c'};
    EmbeddedAssets broken{{{"/index.html", {corrupt, sizeof corrupt}}}, {}, {}};
    EXPECT_FALSE(lookup_asset(broken, "/index.html"));
    EXPECT_FALSE(resolve_app_asset(broken, "/login"));
    EXPECT_FALSE(resolve_app_asset(EmbeddedAssets{}, "/"));
}

TEST(MediaType, HtmlPatternsAfterWhiteSpace) {
    const std::pair<const char*, bool> cases[] = {
        {"<!DOCTYPE html>", true}, {"<!doctype HTML ", true}, {"  \n\t<html>", true}, {"<p>x", true},
        {"<b>", true},             {"<br ", true},           {"<!-- c -->", true},  {"<body>", true},
        {"<bx>", false},           {"<html", false},         {"x<html>", false},    {"", false},
        {"<h1>", true},            {"\v<html>", false},      {"{\"a\":1}", false}, {"<pre>", false},
    };
    for (auto [content, html] : cases) EXPECT_EQ(sniffs_as_html(content), html) << content;
    EXPECT_EQ(media_type_for_answer("/x.svg", "<html>"), "image/svg+xml");
    EXPECT_EQ(media_type_for_answer("/x.txt", "<html>"), "text/html");
    EXPECT_EQ(media_type_for_answer("/x.TXT", "plain"), "text/plain");
    EXPECT_EQ(media_type_for_answer("/dir.d/file", "plain"), "application/octet-stream");
}

}  // namespace
}  // namespace quelm
