#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ports/desktop_shell.h"
#include "base/status.h"

namespace quelm {

// Reads one named argument of a page call by kind. A refusal is the whole
// "invalid args `{key}` for command `{command}`: {reason}" text.
class CommandArgs {
public:
    explicit CommandArgs(const PageCall& call) : m_call(call) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    // The raw value of a required key, for record readers; `reader` turns it
    // into the value or gives the reason of its refusal.
    template <typename Reader>
    auto record(std::string_view key, Reader&& reader) const
        -> Result<typename std::invoke_result_t<Reader&, const nlohmann::json&>::value_type> {
        auto value = required(key);
        if (!value) return std::unexpected(value.error());
        auto read = reader(**value);
        if (!read) return std::unexpected(refusal(key, read.error()));
        return std::move(*read);
    }
    // The calling window, or the shell's text when the web view is not a
    // web-view window of its own.
    Result<std::shared_ptr<WindowPort>> window() const;

    std::string refusal(std::string_view key, std::string_view reason) const;

private:
    // The value under key: missing and bytes payloads give their refusals.
    Result<const nlohmann::json*> required(std::string_view key) const;
    const nlohmann::json* find(std::string_view key) const;

    const PageCall& m_call;
};

inline constexpr char NOT_A_WEBVIEW_WINDOW_TEXT[] = "current webview is not a webview window";

}  // namespace quelm
