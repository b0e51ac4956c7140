#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/notifier.h"

namespace quelm {

// A toast as a desktop's notification for applications shows it (GNOME's
// org.gtk.Notifications): the notification is the application's own, named
// by an id, and a click activates an action of the application.
struct AppNotificationFields {
    // A later toast with the same tag and group has the same id and so
    // replaces the earlier one; other toasts get ids of their own.
    std::string id;
    std::string title;
    std::string body;
    // The avatar, when it is a local file (the desktop loads no remote image).
    std::optional<std::string> image_uri;
    // Such notifications play no sound: the client plays the desktop's own.
    bool client_plays_sound = false;
};

// `serial` tells apart the toasts without a tag.
AppNotificationFields app_notification_fields(const ToastRecord& toast, std::uint64_t serial);

// The toast's lines as one body text, made UTF-8.
std::string toast_body_text(const ToastRecord& toast);

// Where a toast goes: to the desktop's notifications for applications when
// one is on the session bus and the client is reachable there as an
// application (the click comes back as one of its actions), else to the
// freedesktop notification server.
enum class ToastRoute { freedesktop, app_notifications };
ToastRoute toast_route(bool app_notifications_present, bool app_on_bus);

// A startup id made up only to carry the time of the user's action
// ("_TIME<milliseconds>", as GNOME Shell hands one with a notification's
// click): no compositor knows it as an activation token.
bool is_time_only_startup_id(std::string_view startup_id);

}  // namespace quelm
