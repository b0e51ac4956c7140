#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ports/app_handle.h"
#include "base/status.h"

namespace quelm {

struct ShowToastArgs {
    std::string title, body;
    std::optional<std::string> channelId, routePath, avatarUrl, groupId;
    bool silent = false;
    std::optional<std::string> threadId, taskId, replyId, messageId;
};

// The group of every tagged message toast.
inline constexpr std::string_view MESSAGE_TOAST_GROUP = "quel-msg";

// The message's link: a page route beginning "/app" as it is, or
// "quelm://project/{channel}" with the query keys task, t, r and m.
std::optional<std::string> message_toast_link(const ShowToastArgs& args);

// Shows a message notification. A click on a toast with a link brings
// window "main" forward and sends the page "deep-link" with the link.
// `done` gets the outcome on the main thread once the desktop has answered;
// a shown toast is kept for its click before `done` hears of it. Main thread.
void show_toast(const AppHandlePtr& app, const ShowToastArgs& args, std::function<void(Status)> done);

}  // namespace quelm
