#include "services/toast_xml.h"

#include <gtest/gtest.h>

namespace quelm::testing {
namespace {

std::string toast(std::string binding, std::string audio = R"(<audio silent="false"/>)") {
    return R"(<toast><visual><binding template="ToastGeneric">)" + binding + "</binding></visual>" + audio + "</toast>";
}

TEST(XmlEscape, ReplacesTheFiveSpecialsAndNothingElse) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain 한글", "plain 한글"},
        {"<&>", "&lt;&amp;&gt;"},
        {"\"'", "&quot;&apos;"},
        // Entities already in the text are escaped again, not kept.
        {"&amp;", "&amp;amp;"},
        {"a\nb\r\tc\x01", "a\nb\r\tc\x01"},
    };
    for (auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

TEST(ToastXml, ReadsTheMessageAndDownloadForms) {
    auto message = parse_toast_xml(
        R"(<toast><visual><binding template="ToastGeneric"><text>Kim</text><text>a</text><text>b
c</text><image placement="appLogoOverride" src="file:///a.png" hint-crop="circle"/></binding></visual><audio src="ms-winsoundevent:Notification.Default" silent="false"/></toast>)");
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->texts, (std::vector<std::string>{"Kim", "a", "b\nc"}));
    EXPECT_EQ(message->image_src, "file:///a.png");
    EXPECT_EQ(message->audio_src, "ms-winsoundevent:Notification.Default");
    EXPECT_FALSE(message->silent);

    auto download = parse_toast_xml(
        R"(<toast><visual><binding template="ToastGeneric"><text>다운로드 완료</text><text>a.txt</text></binding></visual><audio silent="true"/></toast>)");
    ASSERT_TRUE(download) << download.error();
    EXPECT_EQ(download->texts, (std::vector<std::string>{"다운로드 완료", "a.txt"}));
    EXPECT_FALSE(download->image_src);
    EXPECT_FALSE(download->audio_src);
    EXPECT_TRUE(download->silent);
}

TEST(ToastXml, ResolvesEntitiesInTextsAndValues) {
    auto content = parse_toast_xml(toast(
        R"(<text>&lt;&amp;&gt;&quot;&apos;</text><text>&#65;&#x42;&#xAC00;&#x1F600;</text><text></text>)"
        R"(<image src='https://x/?a=1&amp;b="2"'/>)"));
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content->texts, (std::vector<std::string>{"<&>\"'", "AB가😀", ""}));
    EXPECT_EQ(content->image_src, "https://x/?a=1&b=\"2\"");
}

TEST(ToastXml, RefusesWhatIsNotAWellFormedToast) {
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"empty", ""},
        {"not closed", R"(<toast><visual><binding template="ToastGeneric"><text>a</text>)"},
        {"mismatched end", toast("<text>a</txt>")},
        {"unknown entity", toast("<text>&nbsp;</text>")},
        {"bare ampersand", toast("<text>a & b</text>")},
        {"reference to NUL", toast("<text>&#0;</text>")},
        {"reference past Unicode", toast("<text>&#x110000;</text>")},
        {"control character", toast("<text>a\x01</text>")},
        {"NUL", toast(std::string("<text>a") + '\0' + "b</text>")},
        {"escape character", toast("<text>\x1b[31m</text>")},
        {"'<' in a value", toast(R"(<image src="a<b"/><text>a</text>)")},
        {"unquoted value", toast("<text>a</text><image src=x/>")},
        {"repeated attribute", toast(R"(<text>a</text><image src="a" src="b"/>)")},
        {"no text", toast("")},
        {"image without src", toast("<text>a</text><image/>")},
        {"element in text", toast("<text>a<b>b</b></text>")},
        {"unknown element", toast("<text>a</text><action/>")},
        {"other template", R"(<toast><visual><binding template="ToastText01"><text>a</text></binding></visual></toast>)"},
        {"other root", "<note><text>a</text></note>"},
        {"text outside", toast("<text>a</text>stray")},
        {"content after root", toast("<text>a</text>") + "<toast/>"},
        {"declaration", R"(<?xml version="1.0"?>)" + toast("<text>a</text>")},
        {"comment", toast("<text>a</text><!-- x -->")},
        {"silent neither", toast("<text>a</text>", R"(<audio silent="yes"/>)")},
        {"two audios", toast("<text>a</text>", R"(<audio silent="true"/><audio silent="true"/>)")},
    };
    for (auto& c : cases) {
        auto content = parse_toast_xml(c.xml);
        EXPECT_FALSE(content) << c.name;
        if (!content) {
            EXPECT_TRUE(content.error().starts_with("toast XML: ")) << content.error();
        }
    }
}

TEST(ToastXml, NestingBeyondAnyToastIsRefusedWithoutRunningTheStackOut) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<text>";
    EXPECT_FALSE(parse_toast_xml(deep));
}

TEST(ToastXml, ReadsMegabytesOfText) {
    std::string big(8 << 20, 'x');
    auto content = parse_toast_xml(toast("<text>t</text><text>" + big + "&amp;</text>"));
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content->texts.at(1).size(), big.size() + 1);
}

TEST(ToastXml, PassesBytesThatAreNotUtf8On) {
    // Turning them into U+FFFD is the bus adapter's work.
    auto content = parse_toast_xml(toast("<text>\xff\xc3</text>"));
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content->texts.at(0), "\xff\xc3");
}

TEST(LoadToastXml, GivesTheRequestTheDocumentAndWhatItShows) {
    ToastRequest request;
    request.app_id = "com.quelm.app";
    request.tag = "c1";
    const std::string xml = toast(R"(<text>Kim &amp; Lee</text><text>hi</text><image src="file:///a.png"/>)",
                                  R"(<audio src="ms-winsoundevent:Notification.Default" silent="true"/>)");
    ASSERT_TRUE(load_toast_xml(request, xml));
    EXPECT_EQ(request.xml, xml);
    EXPECT_EQ(request.content.texts, (std::vector<std::string>{"Kim & Lee", "hi"}));
    EXPECT_EQ(request.content.image_src, "file:///a.png");
    EXPECT_EQ(request.content.audio_src, "ms-winsoundevent:Notification.Default");
    EXPECT_TRUE(request.content.silent);
    EXPECT_EQ(request.app_id, "com.quelm.app");
    EXPECT_EQ(request.tag, "c1");
}

TEST(LoadToastXml, ADocumentThatDoesNotLoadIsThePagesErrorAndChangesNothing) {
    const std::string cases[] = {"", toast("<text>a\x01</text>"), toast("<text>a</txt>"), toast("")};
    for (auto& xml : cases) {
        ToastRequest request;
        request.xml = "earlier";
        request.content.texts = {"earlier"};
        auto loaded = load_toast_xml(request, xml);
        ASSERT_FALSE(loaded) << xml;
        EXPECT_TRUE(loaded.error().starts_with("toast XML: ")) << loaded.error();
        EXPECT_TRUE(loaded.error().ends_with(" (0x80A30001)")) << loaded.error();
        EXPECT_EQ(request.xml, "earlier");
        EXPECT_EQ(request.content.texts, std::vector<std::string>{"earlier"});
    }
}

}  // namespace
}  // namespace quelm::testing
