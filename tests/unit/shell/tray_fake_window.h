/*
 * Test doubles for a window and a tray. Each method records or counts its call before it checks
 * the matching *_error field, so refused calls still appear in the records. Stored state (overlay,
 * icon, dev_tools_open) changes only when the call succeeds. The plain window operations always
 * succeed.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/tray_port.h"
#include "ports/window_port.h"

namespace quelm::testing {

// A window that remembers what the taskbar shows for it and can be told to
// fail any one operation with a text of the shell.
class TaskbarWindow : public WindowPort {
public:
    std::string label() const override { return "main"; }
    Status show() override { return ok(); }
    Status hide() override { return ok(); }
    Status unminimize() override { return ok(); }
    Status focus(std::string_view) override { return ok(); }

    // A null badge empties the overlay; a non-null one is copied in.
    Status set_overlay_icon(const RgbaImage* badge) override {
        ++overlay_calls;
        if (overlay_error) return std::unexpected(*overlay_error);
        overlay = badge ? std::optional<RgbaImage>(*badge) : std::nullopt;
        return ok();
    }
    Status set_taskbar_progress(TaskbarProgressStatus status, std::optional<unsigned> value) override {
        progress_calls.emplace_back(status, value);
        if (progress_error) return std::unexpected(*progress_error);
        return ok();
    }
    Status request_attention(std::optional<AttentionKind> kind) override {
        attention_calls.push_back(kind);
        if (attention_error) return std::unexpected(*attention_error);
        return ok();
    }
    // A query error takes precedence over dev_tools_open, and queries are not counted.
    Result<bool> dev_tools_visible() override {
        if (dev_tools_query_error) return std::unexpected(*dev_tools_query_error);
        return dev_tools_open;
    }
    Status show_dev_tools() override {
        ++show_dev_tools_calls;
        if (dev_tools_change_error) return std::unexpected(*dev_tools_change_error);
        dev_tools_open = true;
        return ok();
    }
    Status hide_dev_tools() override {
        ++hide_dev_tools_calls;
        if (dev_tools_change_error) return std::unexpected(*dev_tools_change_error);
        dev_tools_open = false;
        return ok();
    }

    std::optional<RgbaImage> overlay;
    int overlay_calls = 0;
    std::vector<std::pair<TaskbarProgressStatus, std::optional<unsigned>>> progress_calls;
    std::vector<std::optional<AttentionKind>> attention_calls;
    bool dev_tools_open = false;
    int show_dev_tools_calls = 0;
    int hide_dev_tools_calls = 0;

    // When one of these is set, the matching method fails with exactly that text;
    // dev_tools_change_error covers both show_dev_tools and hide_dev_tools.
    std::optional<std::string> overlay_error, progress_error, attention_error, dev_tools_query_error,
        dev_tools_change_error;
};

class FakeTray : public TrayPort {
public:
    // The fixed id that tray commands look up.
    std::string id() const override { return "main-tray"; }
    Status set_icon(const RgbaImage& image) override {
        ++set_icon_calls;
        if (set_icon_error) return std::unexpected(*set_icon_error);
        icon = image;
        return ok();
    }

    std::optional<RgbaImage> icon;
    int set_icon_calls = 0;
    std::optional<std::string> set_icon_error;
};

}  // namespace quelm::testing
