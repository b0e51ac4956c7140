/*
 * A WindowPort that logs each operation's name to calls, stores its arguments in public fields for
 * the test to inspect, and fails only when fail_all is set. The dev-tools query is the one
 * operation not logged, and it fails only when fail_dev_tools_query is set.
 */
#pragma once

#include <string>
#include <vector>

#include "ports/window_port.h"

namespace quelm::testing {

// A window that records the operations made on it, in order.
class FakeWindow : public WindowPort {
public:
    explicit FakeWindow(std::string label = "main") : m_label(std::move(label)) {}

    std::string label() const override { return m_label; }
    Status show() override { return record("show"); }
    Status hide() override { return record("hide"); }
    Status unminimize() override { return record("unminimize"); }
    // The token is stored before the call is logged, so it is kept even when fail_all makes the
    // call fail.
    Status focus(std::string_view token) override {
        last_token = std::string(token);
        return record("focus");
    }
    Status set_overlay_icon(const RgbaImage* badge) override {
        // The badge is copied so the test can inspect it after the caller's image is gone; null
        // clears it and logs "overlay-clear".
        overlay = badge ? std::optional<RgbaImage>(*badge) : std::nullopt;
        return record(badge ? "overlay" : "overlay-clear");
    }
    Status set_taskbar_progress(TaskbarProgressStatus status, std::optional<unsigned> value) override {
        progress = {status, value};
        return record("progress");
    }
    Status request_attention(std::optional<AttentionKind> kind) override {
        attention = kind;
        return record("attention");
    }
    Result<bool> dev_tools_visible() override {
        // Not logged in calls and unaffected by fail_all.
        if (fail_dev_tools_query) return std::unexpected(std::string("query failed"));
        return dev_tools_open;
    }
    Status show_dev_tools() override {
        dev_tools_open = true;
        return record("devtools-show");
    }
    Status hide_dev_tools() override {
        dev_tools_open = false;
        return record("devtools-hide");
    }

    std::vector<std::string> calls;
    std::string last_token;
    std::optional<RgbaImage> overlay;
    std::pair<TaskbarProgressStatus, std::optional<unsigned>> progress{TaskbarProgressStatus::None, std::nullopt};
    std::optional<AttentionKind> attention;
    bool dev_tools_open = false;
    bool fail_dev_tools_query = false;
    // Makes every operation fail, to show that callers ignore such failures.
    bool fail_all = false;

private:
    // The call is logged and the caller's state field already updated before fail_all is checked,
    // so failed operations still show in calls.
    Status record(const char* call) {
        calls.emplace_back(call);
        if (fail_all) return std::unexpected(std::string("window operation failed"));
        return {};
    }

    std::string m_label;
};

}  // namespace quelm::testing
