#include "shell/app_notification_fields.h"

#include "base/utf8.h"

namespace quelm {
namespace {

std::string hex_of(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 0xF];
    }
    return out;
}

}  // namespace

std::string toast_body_text(const ToastRecord& toast) {
    std::string body;
    for (std::size_t i = 0; i < toast.body_lines.size(); ++i) {
        if (i > 0) body += '\n';
        body += toast.body_lines[i];
    }
    return utf8_lossy(body);
}

AppNotificationFields app_notification_fields(const ToastRecord& toast, std::uint64_t serial) {
    AppNotificationFields fields;
    // Hex keeps any bytes of the tag and group apart ("a-b" + "c" is not "a" + "b-c").
    fields.id = toast.tag ? "tag-" + hex_of(*toast.tag) + "-" + hex_of(toast.group.value_or(""))
                          : "toast-" + std::to_string(serial);
    fields.title = utf8_lossy(toast.title);
    fields.body = toast_body_text(toast);
    if (toast.image_url && toast.image_url->starts_with("file://")) fields.image_uri = utf8_lossy(*toast.image_url);
    fields.client_plays_sound = !toast.silent && toast.sound == ToastSound::desktop_notification;
    return fields;
}

ToastRoute toast_route(bool app_notifications_present, bool app_on_bus) {
    return app_notifications_present && app_on_bus ? ToastRoute::app_notifications : ToastRoute::freedesktop;
}

bool is_time_only_startup_id(std::string_view startup_id) {
    constexpr std::string_view PREFIX = "_TIME";
    if (!startup_id.starts_with(PREFIX) || startup_id.size() == PREFIX.size()) return false;
    for (char c : startup_id.substr(PREFIX.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace quelm
