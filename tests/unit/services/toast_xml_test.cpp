/*
 * Tests the toast XML layer: xml_escape, render_toast_xml for the message and download forms, and
 * load_toast_xml. load_toast_xml renders a ToastRecord into a request's xml and copies the record
 * into request.toast. A byte that XML cannot hold is reported with its byte offset in the rendered
 * XML, and on that failure the request is left exactly as it was.
 */
#include "services/toast_xml.h"

#include <gtest/gtest.h>

namespace quelm::testing {
namespace {

// Only the five specials change; control bytes pass through here, because refusing them is
// load_toast_xml's work.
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

ToastRecord record(std::string title, std::vector<std::string> body_lines,
                   std::optional<std::string> image_url = std::nullopt) {
    ToastRecord toast;
    toast.title = std::move(title);
    toast.body_lines = std::move(body_lines);
    toast.image_url = std::move(image_url);
    return toast;
}

// Where the title's first byte stands in every rendered toast.
constexpr std::size_t TITLE_OFFSET = 54;

// The audio element names a source only when the sound is desktop_notification; otherwise it
// carries just the silent flag. The image element appears only when an image URL is set.
TEST(RenderToastXml, WritesTheMessageAndDownloadForms) {
    auto message = record("Kim", {"a", "b\nc"}, "file:///a.png");
    message.sound = ToastSound::desktop_notification;
    EXPECT_EQ(render_toast_xml(message),
              R"(<toast><visual><binding template="ToastGeneric"><text>Kim</text><text>a</text><text>b
c</text><image placement="appLogoOverride" src="file:///a.png" hint-crop="circle"/></binding></visual><audio src="ms-winsoundevent:Notification.Default" silent="false"/></toast>)");

    auto download = record("다운로드 완료", {"a.txt"});
    download.silent = true;
    EXPECT_EQ(render_toast_xml(download),
              R"(<toast><visual><binding template="ToastGeneric"><text>다운로드 완료</text><text>a.txt</text></binding></visual><audio silent="true"/></toast>)");

    // Ties TITLE_OFFSET to the length of the opening tags, which every offset case below builds
    // on.
    EXPECT_EQ(std::string_view(R"(<toast><visual><binding template="ToastGeneric"><text>)").size(), TITLE_OFFSET);
}

TEST(RenderToastXml, EscapesEveryText) {
    auto xml = render_toast_xml(record("<&>", {"\"q\"", "'a'"}, "https://x/?a=1&b=\"2\""));
    EXPECT_EQ(xml,
              R"(<toast><visual><binding template="ToastGeneric"><text>&lt;&amp;&gt;</text><text>&quot;q&quot;</text>)"
              R"(<text>&apos;a&apos;</text><image placement="appLogoOverride" src="https://x/?a=1&amp;b=&quot;2&quot;" )"
              R"(hint-crop="circle"/></binding></visual><audio silent="false"/></toast>)");
}

// Loading keeps the request's own fields, such as app_id, and fills in xml and toast from the
// record.
TEST(LoadToastXml, GivesTheRequestTheToastAndItsXml) {
    ToastRequest request;
    request.app_id = "com.quelm.app";
    auto toast = record("Kim & Lee", {"hi"}, "file:///a.png");
    toast.sound = ToastSound::desktop_notification;
    toast.silent = true;
    toast.tag = "c1";
    ASSERT_TRUE(load_toast_xml(request, toast));
    EXPECT_EQ(request.xml, render_toast_xml(toast));
    EXPECT_EQ(request.toast.title, "Kim & Lee");
    EXPECT_EQ(request.toast.body_lines, std::vector<std::string>{"hi"});
    EXPECT_EQ(request.toast.image_url, "file:///a.png");
    EXPECT_EQ(request.toast.sound, ToastSound::desktop_notification);
    EXPECT_TRUE(request.toast.silent);
    EXPECT_EQ(request.toast.tag, "c1");
    EXPECT_EQ(request.app_id, "com.quelm.app");
}

// Offsets count bytes of the rendered, escaped XML. The first body text starts at 68: title "t" at
// 54, then the 13 bytes of "</text><text>". A second one-byte line puts "b" at 82 and its form
// feed at 83. An image URL starts at 116, after "</text>" and the 40-byte image opening. Only the
// first bad byte is reported.
TEST(LoadToastXml, AByteXmlCannotHoldIsThePagesErrorAndChangesNothing) {
    struct Case {
        const char* name;
        ToastRecord toast;
        std::size_t offset;  // of the first such byte in the rendered XML
    } cases[] = {
        {"in the title", record("a\x01", {"b"}), TITLE_OFFSET + 1},
        {"NUL in the title", record(std::string("a") + '\0' + "b", {"b"}), TITLE_OFFSET + 1},
        // Escaping before it moves it along.
        {"after escaped text", record("<&\x01", {"b"}), TITLE_OFFSET + 9},
        {"in the first body line", record("t", {"\x1b[31mred"}), 68},
        {"in the second body line", record("t", {"a", "b\x0c"}), 83},
        {"in the image URL", record("t", {"b"}, "file:///a\x02.png"), 125},
        {"after an escaped image URL", record("t", {"b"}, "https://x/?a=<&>\x03"), 142},
        {"vertical tab", record("t", {"\x0b"}), 68},
        {"the first of several", record("t\x1f", {"\x01"}, "\x02"), TITLE_OFFSET + 1},
    };
    for (auto& c : cases) {
        ToastRequest request;
        // The request is filled in beforehand so the case can show that a failed load leaves it
        // untouched.
        request.xml = "earlier";
        request.toast.title = "earlier";
        auto loaded = load_toast_xml(request, c.toast);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), "toast XML: a character that XML cannot hold at offset " +
                                      std::to_string(c.offset) + " (0x80A30001)")
            << c.name;
        // The offset in the error is the one first_byte_xml_cannot_hold finds in the rendered XML.
        EXPECT_EQ(first_byte_xml_cannot_hold(render_toast_xml(c.toast)), c.offset) << c.name;
        EXPECT_EQ(request.xml, "earlier");
        EXPECT_EQ(request.toast.title, "earlier");
        EXPECT_TRUE(request.toast.body_lines.empty());
    }
}

TEST(LoadToastXml, TabsLineFeedsCarriageReturnsAndOtherBytesLoadAsTheyAre) {
    // Bytes that are not UTF-8 too: turning them into U+FFFD is the bus adapter's work.
    const std::string texts[] = {"a\tb", "a\r\nb\n", "\x7f", "\xff\xc3", "\xc3\xa9\xea\xb0\x80\xf0\x9f\x98\x80", " "};
    // Tab, line feed, carriage return, DEL, a lone space and multibyte text all load unchanged and
    // appear raw inside a text element.
    for (auto& text : texts) {
        ToastRequest request;
        auto toast = record(text, {text, text}, "file:///" + text);
        auto loaded = load_toast_xml(request, toast);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(request.toast.title, text);
        EXPECT_EQ(request.toast.body_lines, (std::vector<std::string>{text, text}));
        EXPECT_EQ(request.toast.image_url, "file:///" + text);
        EXPECT_NE(request.xml.find("<text>" + text + "</text>"), std::string::npos);
    }
}

TEST(LoadToastXml, LoadsMegabytesOfText) {
    // 8 << 20 is 8,388,608 bytes. The trailing "&" checks that escaping reaches the very end of a
    // long text, and a bad byte placed after the text lands at 68 plus that length.
    std::string big(8 << 20, 'x');
    ToastRequest request;
    ASSERT_TRUE(load_toast_xml(request, record("t", {big + "&"})));
    EXPECT_EQ(request.toast.body_lines.at(0).size(), big.size() + 1);
    EXPECT_NE(request.xml.find(big + "&amp;</text>"), std::string::npos);

    auto loaded = load_toast_xml(request, record("t", {big + "\x01"}));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "toast XML: a character that XML cannot hold at offset " +
                                  std::to_string(68 + big.size()) + " (0x80A30001)");
}

}  // namespace
}  // namespace quelm::testing
