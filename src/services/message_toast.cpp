#include "services/message_toast.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "config/app_context.h"
#include "ports/notifier.h"
#include "services/recent_toasts.h"
#include "services/toast_identity.h"
#include "services/toast_xml.h"
#include "services/bring_main_forward.h"

namespace quelm {

namespace {

bool has_text(const std::optional<std::string>& value) { return value && !value->empty(); }

void write_stderr_line(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Only URLs the desktop can open on its own become the toast's image.
std::optional<std::string> avatar_image_url(const std::optional<std::string>& avatar_url) {
    if (!has_text(avatar_url)) return std::nullopt;
    const std::string& url = *avatar_url;
    if (url.starts_with("https://") || url.starts_with("file:///")) return url;
    write_stderr_line("[show_toast] unsupported avatar_url scheme skipped: " + url);
    return std::nullopt;
}

// The text up to the first line feed, and the rest with its line feeds.
std::vector<std::string> body_lines(const std::string& body) {
    auto line_feed = body.find('\n');
    if (line_feed == std::string::npos) return {body};
    return {body.substr(0, line_feed), body.substr(line_feed + 1)};
}

void on_message_toast_activated(const AppHandlePtr& app, const std::string& link, const std::string& activation_token) {
    write_stderr_line("[show_toast] Activated FIRED — emit deep-link " + link);
    // The click may come on any thread; windows are touched on the main one,
    // and the page hears of the link after the window has come forward.
    app->post_to_main([app, link, activation_token] {
        bring_main_forward(*app, activation_token);
        app->broadcast_event("deep-link", link);
    });
}

}  // namespace

std::optional<std::string> message_toast_link(const ShowToastArgs& args) {
    if (args.routePath && args.routePath->starts_with("/app")) return *args.routePath;
    if (!has_text(args.channelId)) return std::nullopt;
    std::vector<std::string> parts;
    if (has_text(args.taskId)) parts.push_back("task=" + *args.taskId);
    if (has_text(args.threadId)) parts.push_back("t=" + *args.threadId);
    if (has_text(args.replyId)) parts.push_back("r=" + *args.replyId);
    if (has_text(args.messageId) && !has_text(args.threadId)) parts.push_back("m=" + *args.messageId);
    std::string link = "quelm://project/" + *args.channelId;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        link += i == 0 ? '?' : '&';
        link += parts[i];
    }
    return link;
}

void show_toast(const AppHandlePtr& app, const ShowToastArgs& args, std::function<void(Status)> done) {
    ToastRecord toast;
    toast.title = args.title;
    toast.body_lines = body_lines(args.body);
    toast.image_url = avatar_image_url(args.avatarUrl);
    toast.sound = ToastSound::desktop_notification;
    toast.silent = args.silent;
    if (args.groupId) {
        toast.tag = *args.groupId;
        toast.group = std::string(MESSAGE_TOAST_GROUP);
    }
    if (auto link = message_toast_link(args)) {
        toast.on_activated = [app, link = std::move(*link)](const std::string& activation_token) {
            on_message_toast_activated(app, link, activation_token);
        };
    }
    ToastRequest request;
    request.app_id = app->context().config.appId;
    request.app_name = std::string(TOAST_DISPLAY_NAME);
    if (auto loaded = load_toast_xml(request, std::move(toast)); !loaded) return done(loaded);
    app->notifier().show(std::move(request), [done = std::move(done)](Result<std::unique_ptr<ShownToast>> shown) {
        if (!shown) return done(std::unexpected(shown.error()));
        recent_toasts().retain(std::move(*shown));
        done(ok());
    });
}

}  // namespace quelm
