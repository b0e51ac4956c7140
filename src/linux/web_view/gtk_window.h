#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "linux/glib_holders.h"
#include "ports/window_port.h"

namespace quelm::linux_shell {

// A hide asked for while no tray shows: the window is minimised, and hidden
// for good should a tray come within the grace period, unless it was shown
// or brought back before. Shared with the window's map handler.
struct PendingHide {
    bool wanted = false;
    // Minimise once the window manager has mapped the window.
    bool iconify_on_map = false;
    // Tells the latest hide from earlier ones.
    std::uint64_t generation = 0;
    // The window lost the focus since the hide (Wayland only tells a
    // minimised window by that).
    bool lost_focus = false;
};

// A toplevel GTK window holding one web view under the window's label.
class LinuxWindow : public WindowPort {
public:
    LinuxWindow(std::string label, GtkWindow* window, WebKitWebView* web_view);
    ~LinuxWindow() override;

    std::string label() const override { return m_label; }
    Status show() override;
    // Without a tray icon to bring it back from, minimises instead, so the
    // window stays in reach.
    Status hide() override;
    Status unminimize() override;
    Status focus(std::string_view activation_token) override;
    Status set_overlay_icon(const RgbaImage* badge) override;
    Status set_badge_count(std::optional<std::uint32_t> count) override;
    Status set_taskbar_progress(TaskbarProgressStatus status, std::optional<unsigned> value) override;
    Status request_attention(std::optional<AttentionKind> kind) override;
    Result<bool> dev_tools_visible() override;
    Status show_dev_tools() override;
    Status hide_dev_tools() override;

    // The token of the user's action now under way (a second launch's): the
    // next focus() without a token of its own uses it; empty takes it back.
    void offer_activation_token(std::string token) { m_offered_token = std::move(token); }

    GtkWindow* gtk_window() const { return m_window.get(); }
    WebKitWebView* web_view() const { return m_web_view; }

private:
    void cancel_pending_hide();

    std::string m_label;
    GPtr<GtkWindow> m_window;
    WebKitWebView* m_web_view;
    std::string m_offered_token;
    // The last show mapped the window anew.
    bool m_mapped_by_show = false;
    std::shared_ptr<PendingHide> m_pending_hide;
};

}  // namespace quelm::linux_shell
