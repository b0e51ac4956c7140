#include "shell/tray_commands.h"

#include <span>

#include "base/base64.h"
#include "base/format_text.h"
#include "base/png_rgba.h"
#include "shell/tray_images.h"

namespace quelm {

Status set_tray_unread(AppHandle& app, bool has_unread) {
    auto tray = app.find_tray_icon(MAIN_TRAY_ID);
    if (!tray) return std::unexpected(std::string(MAIN_TRAY_NOT_FOUND));
    auto image = decode_png_rgba(has_unread ? tray_unread_png() : tray_default_png());
    if (!image) return std::unexpected(std::move(image.error()));
    return tray->set_icon(*image);
}

void toggle_devtools(WindowPort& window) {
    // A failed query counts as closed: the user asked to see them. The
    // command answers nothing, so a failure to open or close is dropped.
    auto visible = window.dev_tools_visible();
    if (visible && *visible)
        (void)window.hide_dev_tools();
    else
        (void)window.show_dev_tools();
}

Status set_taskbar_badge(WindowPort& window, std::uint32_t count, const std::optional<std::string>& png_b64) {
    if (count == 0 || !png_b64) {
        Status cleared = window.set_overlay_icon(nullptr);
        if (!cleared) return cleared;
        return window.set_badge_count(std::nullopt);
    }
    auto bytes = base64_decode(*png_b64);
    if (!bytes) return std::unexpected(format_text("badge base64 decode: {}", bytes.error()));
    auto image = decode_png_rgba(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!image) return std::unexpected(std::move(image.error()));
    if (Status shown = window.set_overlay_icon(&*image); !shown) return shown;
    return window.set_badge_count(count);
}

Status set_taskbar_unread_alert(WindowPort& window, bool has_unread) {
    if (has_unread) return window.set_taskbar_progress(TaskbarProgressStatus::Error, 100u);
    return window.set_taskbar_progress(TaskbarProgressStatus::None, std::nullopt);
}

Status set_taskbar_unread_attention(WindowPort& window, bool active) {
    if (active) return window.request_attention(AttentionKind::Informational);
    return window.request_attention(std::nullopt);
}

}  // namespace quelm
