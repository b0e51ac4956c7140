#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace quelm {

// A notification that the client has shown. While this object lives, a click
// on the notification reaches its handler; once it is destroyed the click
// does nothing in the client.
class ShownToast {
public:
    virtual ~ShownToast() = default;
};

// What a toast shows, as read from its XML.
struct ToastContent {
    // The <text> elements in order, entities resolved: the first is the
    // title, the others the body lines. The bytes are as the XML had them,
    // not necessarily UTF-8.
    std::vector<std::string> texts;
    // The <image> src, a URL as the page gave it.
    std::optional<std::string> image_src;
    // The <audio> src ("ms-winsoundevent:Notification.Default" for the
    // desktop's notification sound) and whether the toast is silent.
    std::optional<std::string> audio_src;
    bool silent = false;
};

struct ToastRequest {
    // The identity the desktop shows the notification under.
    std::string app_id;
    std::string app_name;
    // The toast XML as built, byte for byte, for a desktop that reads toast
    // XML itself; and what it shows, already read and checked, for one that
    // does not. Both come from load_toast_xml.
    std::string xml;
    ToastContent content;
    // A toast with the same tag and group replaces the earlier one.
    std::optional<std::string> tag;
    std::optional<std::string> group;
    // Empty: the notification has no click action. Called on any thread with
    // the desktop's activation token, or an empty text when it gave none.
    std::function<void(const std::string& activation_token)> on_activated;
};

// Shows desktop notifications. Any thread. A failure's text is the form the
// page gets for a failed platform call: "description (0xXXXXXXXX)".
class Notifier {
public:
    virtual ~Notifier() = default;

    virtual Result<std::unique_ptr<ShownToast>> show(ToastRequest request) = 0;
};

}  // namespace quelm
