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

// The sound a toast plays as it appears.
enum class ToastSound {
    none,
    desktop_notification,  // the desktop's own notification sound
};

// What a toast says. The texts and the image URL are bytes as the page gave
// them, not necessarily UTF-8.
struct ToastRecord {
    std::string title;
    // The lines under the title: one or two, the second keeping any further
    // line feeds.
    std::vector<std::string> body_lines;
    // A URL as the page gave it.
    std::optional<std::string> image_url;
    ToastSound sound = ToastSound::none;
    // Nothing plays, whatever the sound.
    bool silent = false;
    // A toast with the same tag and group replaces the earlier one.
    std::optional<std::string> tag;
    std::optional<std::string> group;
    // Empty: the notification has no click action. Called on any thread with
    // the desktop's activation token, or an empty text when it gave none.
    std::function<void(const std::string& activation_token)> on_activated;
};

struct ToastRequest {
    // The identity the desktop shows the notification under.
    std::string app_id;
    std::string app_name;
    ToastRecord toast;
    // The toast XML rendered from `toast`, byte for byte, for a desktop that
    // reads toast XML itself. Both are set by load_toast_xml.
    std::string xml;
};

// The outcome of one show: the shown toast, or the failure's text in the form
// the page gets for a failed platform call: "description (0xXXXXXXXX)".
using ShowToastDone = std::function<void(Result<std::unique_ptr<ShownToast>>)>;

// Shows desktop notifications.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Any thread; never waits for the desktop. `done` is called once, on the
    // main thread, when the desktop has answered (not at all when the
    // notifier is destroyed first).
    virtual void show(ToastRequest request, ShowToastDone done) = 0;
};

}  // namespace quelm
