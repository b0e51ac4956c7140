#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/rgba_image.h"
#include "base/status.h"

namespace quelm {

enum class TaskbarProgressStatus { None, Normal, Indeterminate, Paused, Error };
enum class AttentionKind { Critical, Informational };

// One window of the client with its web view. Every method must be called on
// the event-loop (main) thread.
class WindowPort {
public:
    virtual ~WindowPort() = default;

    virtual std::string label() const = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    // An activation token (from a notification click, a second launch) lets
    // the desktop really move focus instead of only flagging the window.
    virtual Status focus(std::string_view activation_token = {}) = 0;

    // nullptr clears the badge.
    virtual Status set_overlay_icon(const RgbaImage* badge) = 0;
    // The number behind the badge, for desktops whose launchers draw their
    // own count; std::nullopt hides it. Launchers without counts ignore it.
    virtual Status set_badge_count(std::optional<std::uint32_t> /*count*/) { return {}; }
    virtual Status set_taskbar_progress(TaskbarProgressStatus status, std::optional<unsigned> value) = 0;
    // std::nullopt stops a running request.
    virtual Status request_attention(std::optional<AttentionKind> kind) = 0;

    virtual Result<bool> dev_tools_visible() = 0;
    virtual Status show_dev_tools() = 0;
    virtual Status hide_dev_tools() = 0;
};

}  // namespace quelm
