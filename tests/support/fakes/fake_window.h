/*
 * Each operation appends its name to calls through record, which then applies that operation's
 * error or fail_all. State such as overlay and dev_tools_open changes only after record succeeds.
 * The counters and argument logs are kept even when the call fails. dev_tools_visible does not go
 * through record, so it logs nothing and ignores fail_all.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/window_port.h"

namespace quelm::testing {

// A window that records the operations made on it, in order, and what the
// taskbar shows for it. Any one operation, or all of them, can be made to
// fail; a failed operation changes nothing.
class FakeWindow : public WindowPort {
public:
    explicit FakeWindow(std::string label = "main") : m_label(std::move(label)) {}

    std::string label() const override { return m_label; }
    Status show() override { return record("show"); }
    Status hide() override { return record("hide"); }
    Status unminimize() override { return record("unminimize"); }
    // The token is kept even when the focus fails.
    Status focus(std::string_view activation_token) override {
        last_token = std::string(activation_token);
        return record("focus");
    }

    Status set_overlay_icon(const RgbaImage* badge) override {
        ++overlay_calls;
        // A null badge asks to clear the overlay and is logged as overlay-clear; on failure the
        // earlier overlay stays.
        if (auto failed = record(badge ? "overlay" : "overlay-clear", overlay_error); !failed) return failed;
        overlay = badge ? std::optional<RgbaImage>(*badge) : std::nullopt;
        return {};
    }
    Status set_taskbar_progress(TaskbarProgressStatus status, std::optional<unsigned> value) override {
        progress_calls.emplace_back(status, value);
        return record("progress", progress_error);
    }
    Status request_attention(std::optional<AttentionKind> kind) override {
        attention_calls.push_back(kind);
        return record("attention", attention_error);
    }

    Result<bool> dev_tools_visible() override {
        if (dev_tools_query_error) return std::unexpected(*dev_tools_query_error);
        return dev_tools_open;
    }
    Status show_dev_tools() override {
        ++show_dev_tools_calls;
        if (auto failed = record("devtools-show", dev_tools_change_error); !failed) return failed;
        dev_tools_open = true;
        return {};
    }
    Status hide_dev_tools() override {
        ++hide_dev_tools_calls;
        if (auto failed = record("devtools-hide", dev_tools_change_error); !failed) return failed;
        dev_tools_open = false;
        return {};
    }

    std::vector<std::string> calls;
    std::string last_token;
    std::optional<RgbaImage> overlay;
    int overlay_calls = 0;
    std::vector<std::pair<TaskbarProgressStatus, std::optional<unsigned>>> progress_calls;
    std::vector<std::optional<AttentionKind>> attention_calls;
    bool dev_tools_open = false;
    int show_dev_tools_calls = 0;
    int hide_dev_tools_calls = 0;

    // The text a failing operation answers with.
    std::optional<std::string> overlay_error, progress_error, attention_error, dev_tools_query_error,
        dev_tools_change_error;
    // Makes every operation fail, to show that callers go on regardless.
    bool fail_all = false;

private:
    // The call is logged before any failure. A specific error wins over fail_all, so its text is
    // what the caller sees.
    Status record(const char* call, const std::optional<std::string>& error = std::nullopt) {
        calls.emplace_back(call);
        if (error) return std::unexpected(*error);
        if (fail_all) return std::unexpected(std::string("window operation failed"));
        return {};
    }

    std::string m_label;
};

}  // namespace quelm::testing
