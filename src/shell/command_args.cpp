#include "shell/command_args.h"

#include "base/format_text.h"
#include "base/json_reader.h"

namespace quelm {

std::string CommandArgs::refusal(std::string_view key, std::string_view reason) const {
    return format_text("invalid args `{}` for command `{}`: {}", key, m_call.command, reason);
}

const nlohmann::json* CommandArgs::find(std::string_view key) const {
    if (m_call.bytes_payload || !m_call.payload.is_object()) return nullptr;
    auto it = m_call.payload.find(key);
    return it == m_call.payload.end() ? nullptr : &*it;
}

Result<const nlohmann::json*> CommandArgs::required(std::string_view key) const {
    if (m_call.bytes_payload)
        return std::unexpected(refusal(
            key, format_text("command {} expected a value for key {} but the IPC call used a bytes payload",
                             m_call.command, key)));
    const nlohmann::json* value = find(key);
    if (!value)
        return std::unexpected(refusal(key, format_text("command {} missing required key {}", m_call.command, key)));
    return value;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    return record(key, read_json_string);
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    if (m_call.bytes_payload) {
        auto value = required(key);
        return std::unexpected(value.error());
    }
    const nlohmann::json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>{};
    auto read = read_json_string(*value);
    if (!read) return std::unexpected(refusal(key, read.error()));
    return std::optional<std::string>(std::move(*read));
}

Result<bool> CommandArgs::flag(std::string_view key) const { return record(key, read_json_bool); }

Result<std::uint32_t> CommandArgs::u32(std::string_view key) const { return record(key, read_json_u32); }

Result<std::shared_ptr<WindowPort>> CommandArgs::window() const {
    if (!m_call.window) return std::unexpected(std::string(NOT_A_WEBVIEW_WINDOW_TEXT));
    return m_call.window;
}

}  // namespace quelm
