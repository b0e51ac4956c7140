/*
 * Tests the tray and taskbar commands against fakes that record every call. set_tray_unread looks
 * up the tray "main-tray" and sets one of two built-in pictures. set_taskbar_badge decodes a
 * base64 PNG into the window's overlay, or clears the overlay. The unread alert and attention
 * commands turn a flag into a progress-bar call or an attention request, and toggle_devtools flips
 * the inspector. When a fake refuses, its text is expected back unchanged. Decoding errors carry a
 * fixed prefix and leave the window untouched.
 */
#include "shell/tray_commands.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/base64.h"
#include "base/png_rgba.h"
#include "shell/tray_images.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_window.h"
#include "unit/base/png_fixtures.h"

namespace quelm {
namespace {

using testing::as_text;
using testing::FakeApp;
using testing::FakeTray;
using testing::FakeWindow;

// Pixels are appended row by row as RGBA, size*size*4 bytes, so size 8 gives 256 bytes; red sets
// the colour, which keeps images of equal size distinguishable.
RgbaImage solid_image(std::uint32_t size, std::uint8_t red) {
    RgbaImage image{size, size, {}};
    for (std::uint32_t i = 0; i < size * size; ++i) image.pixels.insert(image.pixels.end(), {red, 20, 30, 255});
    return image;
}

// Encodes through the fixture PNG encoder and then base64, the form set_taskbar_badge receives.
std::string png_b64(const RgbaImage& image) {
    return base64_encode(as_text(testing::encode_rgba_png(image.width, image.height, image.pixels)));
}

// --- set_tray_unread

class SetTrayUnread : public ::testing::Test {
protected:
    void SetUp() override { app.trays["main-tray"] = tray; }
    FakeApp app;
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
};

TEST_F(SetTrayUnread, SwitchesBetweenTheUnreadAndTheDefaultPicture) {
    ASSERT_TRUE(set_tray_unread(app, true));
    // Compared as decoded pixels, since the fake stores the RgbaImage it was given, not PNG bytes.
    EXPECT_EQ(tray->icon, decode_png_rgba(tray_unread_png()).value());
    ASSERT_TRUE(set_tray_unread(app, false));
    EXPECT_EQ(tray->icon, decode_png_rgba(tray_default_png()).value());
    EXPECT_NE(decode_png_rgba(tray_unread_png()).value(), decode_png_rgba(tray_default_png()).value());
}

// An unchanged flag is not skipped; each call sets the icon again.
TEST_F(SetTrayUnread, TheSameFlagTwiceSetsThePictureTwice) {
    ASSERT_TRUE(set_tray_unread(app, true));
    ASSERT_TRUE(set_tray_unread(app, true));
    EXPECT_EQ(tray->set_icon_calls, 2);
}

TEST(SetTrayUnreadWithoutTray, FailsWithMainTrayNotFound) {
    FakeApp app;
    app.trays["other-tray"] = std::make_shared<FakeTray>();
    auto status = set_tray_unread(app, true);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "main-tray not found");
}

// FakeTray stores the icon only after its error check, so the default picture from the first call
// must still be there.
TEST_F(SetTrayUnread, ARefusalOfTheTrayIsAnsweredWithTheShellsTextAndKeepsThePicture) {
    ASSERT_TRUE(set_tray_unread(app, false));
    tray->set_icon_error = "tray icon update failed";
    auto status = set_tray_unread(app, true);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "tray icon update failed");
    EXPECT_EQ(tray->icon, decode_png_rgba(tray_default_png()).value());
}

// --- set_taskbar_badge

TEST(SetTaskbarBadge, ZeroCountOrNoPictureClearsWithoutLookingAtTheText) {
    // A count of 0 clears the badge without decoding, so even invalid text succeeds; a missing
    // picture clears it for any count, including the largest uint32.
    struct Case {
        const char* name;
        std::uint32_t count;
        std::optional<std::string> png;
    } cases[] = {{"count 0 with garbage", 0, "%%% not base64 %%%"},
                 {"count 0 with a valid badge", 0, png_b64(solid_image(8, 200))},
                 {"count 3, no picture", 3, std::nullopt},
                 {"count 4294967295, no picture", 4'294'967'295u, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window;
        window.overlay = solid_image(4, 1);
        ASSERT_TRUE(set_taskbar_badge(window, c.count, c.png));
        EXPECT_EQ(window.overlay_calls, 1);
        EXPECT_FALSE(window.overlay);
    }
}

TEST(SetTaskbarBadge, AValidPngBecomesTheBadgeOfTheCallingWindow) {
    FakeWindow window;
    RgbaImage badge = solid_image(64, 230);
    ASSERT_TRUE(set_taskbar_badge(window, 3, png_b64(badge)));
    EXPECT_EQ(window.overlay, badge);
}

TEST(SetTaskbarBadge, BadPicturesAreRefusedWithAClearTextAndTheOldBadgeStays) {
    RgbaImage previous = solid_image(16, 99);
    // A badge whose base64 ends in padding, so that there is padding to strip.
    std::string good;
    // Tries red values until the encoded PNG's byte length leaves base64 padding; cutting at the
    // first '=' then gives text that must be refused as unpadded.
    for (std::uint8_t red = 0; good.find('=') == std::string::npos; ++red) good = png_b64(solid_image(8, red));
    std::string unpadded = good.substr(0, good.find('='));
    // A header that only claims 10000 x 10000 pixels, next to a real image of that size; both are
    // expected to be refused with the size in the text.
    std::string huge_header =
        base64_encode(as_text(testing::png_header_only(10'000, 10'000, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)));
    std::string huge_picture = base64_encode(as_text(testing::encode_large_gray_png(10'000, 10'000)));
    struct Case {
        const char* name;
        std::string png_b64;
        std::string error_prefix;
    } cases[] = {
        {"empty text decodes to no bytes", "", "PNG decode failed: "},
        {"missing padding", unpadded, "badge base64 decode: "},
        {"data-URL header", "data:image/png;base64," + good, "badge base64 decode: "},
        {"line break inside", good.substr(0, 8) + "\n" + good.substr(8), "badge base64 decode: "},
        {"leading blank", " " + good, "badge base64 decode: "},
        {"URL-safe alphabet", "-_-_", "badge base64 decode: "},
        {"base64 of text", base64_encode("hello, this is not a picture"), "PNG decode failed: "},
        {"base64 of 3 MB of zeros", std::string(4'000'000, 'A'), "PNG decode failed: "},
        {"10000 x 10000 header", huge_header, "PNG decode failed: 10000 x 10000 pixels"},
        {"10000 x 10000 picture", huge_picture, "PNG decode failed: 10000 x 10000 pixels"},
    };
    // Among the cases, empty text and 4,000,000 'A's both decode to bytes (none, and 3,000,000
    // zeros), so their errors come from the PNG stage, not base64.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window;
        window.overlay = previous;
        auto status = set_taskbar_badge(window, 1, c.png_b64);
        ASSERT_FALSE(status);
        EXPECT_TRUE(status.error().starts_with(c.error_prefix)) << status.error();
        // The prefix alone is not enough: some detail must follow it.
        EXPECT_GT(status.error().size(), c.error_prefix.size());
        // No overlay call at all, so a bad picture can never clear or replace the old badge.
        EXPECT_EQ(window.overlay_calls, 0);
        EXPECT_EQ(window.overlay, previous);
    }
}

TEST(SetTaskbarBadge, TheBase64DecodersOwnTextFollowsThePrefix) {
    FakeWindow window;
    // Valid base64 up to the '!', so only that character makes the decode fail.
    std::string text = "QUJD!";  // '!' is outside the alphabet
    auto decoder = base64_decode(text);
    ASSERT_FALSE(decoder);
    auto status = set_taskbar_badge(window, 2, text);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "badge base64 decode: " + decoder.error());
}

TEST(SetTaskbarBadge, TheShellsTextIsPassedOnWhenTheWindowRefuses) {
    // Count 0 takes the clearing path and 5 the setting path; both must return the window's own
    // text.
    for (std::uint32_t count : {0u, 5u}) {
        SCOPED_TRACE(count);
        FakeWindow window;
        window.overlay_error = "window gone";
        auto status = set_taskbar_badge(window, count, png_b64(solid_image(4, 1)));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "window gone");
    }
}

// --- set_taskbar_unread_alert / set_taskbar_unread_attention

TEST(SetTaskbarUnreadAlert, AFullErrorBarWhileUnreadAndNoBarOtherwise) {
    // true gives an Error bar at 100 and false gives None with no value; repeating false calls the
    // window again rather than skipping.
    FakeWindow window;
    ASSERT_TRUE(set_taskbar_unread_alert(window, true));
    ASSERT_TRUE(set_taskbar_unread_alert(window, false));
    ASSERT_TRUE(set_taskbar_unread_alert(window, false));
    using P = std::pair<TaskbarProgressStatus, std::optional<unsigned>>;
    EXPECT_EQ(window.progress_calls, (std::vector<P>{{TaskbarProgressStatus::Error, 100u},
                                                     {TaskbarProgressStatus::None, std::nullopt},
                                                     {TaskbarProgressStatus::None, std::nullopt}}));
    window.progress_error = "no taskbar";
    auto status = set_taskbar_unread_alert(window, true);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "no taskbar");
}

TEST(SetTaskbarUnreadAttention, InformationalWhileActiveAndStoppedOtherwise) {
    // true requests Informational attention, and false sends no kind, which stops it.
    FakeWindow window;
    ASSERT_TRUE(set_taskbar_unread_attention(window, true));
    ASSERT_TRUE(set_taskbar_unread_attention(window, false));
    EXPECT_EQ(window.attention_calls,
              (std::vector<std::optional<AttentionKind>>{AttentionKind::Informational, std::nullopt}));
    window.attention_error = "attention refused";
    auto status = set_taskbar_unread_attention(window, false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "attention refused");
}

// --- toggle_devtools

TEST(ToggleDevtools, TwoCallsReturnToTheFirstState) {
    // Each call reads the current state and asks for the opposite, so two calls return to the
    // start from either side.
    for (bool open_at_start : {false, true}) {
        SCOPED_TRACE(open_at_start);
        FakeWindow window;
        window.dev_tools_open = open_at_start;
        toggle_devtools(window);
        EXPECT_NE(window.dev_tools_open, open_at_start);
        toggle_devtools(window);
        EXPECT_EQ(window.dev_tools_open, open_at_start);
    }
}

TEST(ToggleDevtools, AFailedQueryOpensThemAndFailuresAreDropped) {
    FakeWindow window;
    window.dev_tools_open = true;
    window.dev_tools_query_error = "no inspector";
    // When visibility cannot be read the command shows the inspector, even though it is already
    // open here.
    toggle_devtools(window);
    EXPECT_EQ(window.show_dev_tools_calls, 1);
    EXPECT_EQ(window.hide_dev_tools_calls, 0);

    // Now hide runs and fails; toggle_devtools returns nothing, so the failure is only counted.
    window.dev_tools_query_error.reset();
    window.dev_tools_change_error = "inspector refused";
    toggle_devtools(window);  // nothing to report, and nothing thrown
    EXPECT_EQ(window.hide_dev_tools_calls, 1);
}

}  // namespace
}  // namespace quelm
