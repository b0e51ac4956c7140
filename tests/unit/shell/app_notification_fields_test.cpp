/*
 * Tests how a ToastRecord and a serial become the fields of an application notification, and the
 * small decisions around sending one. The id is derived from tag and group when a tag is set, and
 * from the serial alone otherwise. Titles are forced to valid UTF-8, body lines are joined into
 * one plain-text body, only local avatar URLs survive, and the sound flag follows the toast's
 * sound and silence. toast_route picks app notifications only when both conditions hold, and
 * is_time_only_startup_id recognises ids made of "_TIME" plus digits.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/app_notification_fields.h"

namespace quelm {
namespace {

// Builds a toast that differs from a default one only in tag and group.
ToastRecord tagged(std::optional<std::string> tag, std::optional<std::string> group) {
    ToastRecord toast;
    toast.tag = std::move(tag);
    toast.group = std::move(group);
    return toast;
}

TEST(AppNotificationFields, TagAndGroupNameTheNotificationThatALaterToastReplaces) {
    // With a tag, the serial does not enter the id, so a later toast with the same tag and group
    // replaces the earlier one.
    EXPECT_EQ(app_notification_fields(tagged("t", "g"), 1).id, app_notification_fields(tagged("t", "g"), 2).id);
    // Each of these must be a notification of its own.
    std::set<std::string> ids{
        app_notification_fields(tagged("a-b", "c"), 1).id, app_notification_fields(tagged("a", "b-c"), 1).id,
        app_notification_fields(tagged("t", std::nullopt), 1).id, app_notification_fields(tagged("t", "g"), 1).id,
        app_notification_fields(tagged(std::nullopt, "g"), 1).id, app_notification_fields(tagged(std::nullopt, "g"), 2).id,
        app_notification_fields(tagged("toast-1", std::nullopt), 1).id};
    // Seven distinct ids show several things: moving the hyphen between tag and group does not
    // collide, a tag alone differs from tag plus group, and tagless toasts differ by serial. A tag
    // that looks like a generated name also stays apart from the serial-based id.
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(app_notification_fields(tagged(std::nullopt, std::nullopt), 1).id,
              app_notification_fields(tagged(std::nullopt, "x"), 1).id)
        << "a group without a tag replaces nothing: only the serial counts";
}

TEST(AppNotificationFields, TextsBecomeUtf8AndTheLinesOneBody) {
    ToastRecord toast;
    toast.title = "\xEA\xB9\x80 \xFF";
    toast.body_lines = {"first", "second\nthird <b>"};
    auto fields = app_notification_fields(toast, 1);
    // The invalid byte 0xFF becomes U+FFFD (EF BF BD), and the valid multibyte sequence before it
    // is kept.
    EXPECT_EQ(fields.title, "\xEA\xB9\x80 \xEF\xBF\xBD");
    EXPECT_EQ(fields.body, "first\nsecond\nthird <b>") << "plain text, not markup";
    // A toast with no lines has an empty body.
    EXPECT_EQ(app_notification_fields(ToastRecord{}, 1).body, "");
}

TEST(AppNotificationFields, OnlyALocalAvatarIsShown) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> shown;
    };
    for (const auto& [url, shown] : std::vector<Case>{{"file:///home/u/a.png", "file:///home/u/a.png"},
                                                      {"https://cdn.example/a.png", std::nullopt},
                                                      {std::nullopt, std::nullopt}}) {
        ToastRecord toast;
        toast.image_url = url;
        // A file: URL passes unchanged. An https URL and a missing URL both give no image.
        EXPECT_EQ(app_notification_fields(toast, 1).image_uri, shown) << url.value_or("none");
    }
}

TEST(AppNotificationFields, TheClientPlaysTheDesktopSoundUnlessSilent) {
    struct Case {
        ToastSound sound;
        bool silent;
        bool plays;
    };
    for (auto [sound, silent, plays] : std::vector<Case>{{ToastSound::desktop_notification, false, true},
                                                         {ToastSound::desktop_notification, true, false},
                                                         {ToastSound::none, false, false}}) {
        ToastRecord toast;
        toast.sound = sound;
        toast.silent = silent;
        // The client plays the sound only for desktop_notification when the toast is not silent.
        // ToastSound::none never plays.
        EXPECT_EQ(app_notification_fields(toast, 1).client_plays_sound, plays);
    }
}

TEST(ToastRoute, TheAppNotificationsOnlyWhereTheyAndTheClientAreOnTheBus) {
    // Only both arguments true choose app notifications, and every other combination falls back to
    // freedesktop.
    EXPECT_EQ(toast_route(true, true), ToastRoute::app_notifications);
    EXPECT_EQ(toast_route(true, false), ToastRoute::freedesktop);
    EXPECT_EQ(toast_route(false, true), ToastRoute::freedesktop);
    EXPECT_EQ(toast_route(false, false), ToastRoute::freedesktop);
}

TEST(TimeOnlyStartupId, IsTheShellsMadeUpIdNotACompositorToken) {
    EXPECT_TRUE(is_time_only_startup_id("_TIME123456"));
    // Refused: an empty id, "_TIME" with no digits, trailing non-digits, and anything before
    // "_TIME".
    for (const char* id : {"", "_TIME", "_TIME12a", "0d5c…_TIME1234", "quelm-1234_TIME5678",
                           "a3f1c2d4-6e0b-4c1a-9d3e-1f2a3b4c5d6e_TIME42", "x_TIME1"})
        EXPECT_FALSE(is_time_only_startup_id(id)) << id;
}

}  // namespace
}  // namespace quelm
