/*
 * Parses the page's batched calls and builds the batched answers. read_call_batch returns views
 * into the given text, so that text must outlive the calls. AnswerBatch appends each entry to one
 * string as it comes, and take closes and hands over the array.
 */
#include "shell/page_call_batch.h"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

namespace quelm {
namespace {

// Takes the next line off `rest`; nullopt when no line end is left.
std::optional<std::string_view> next_line(std::string_view& rest) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, overflow or trailing characters such as "12a" are rejected, not truncated.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<BatchedCall> read_call_batch(std::string_view text) {
    std::vector<BatchedCall> calls;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto id_line = next_line(rest);
        auto command = next_line(rest);
        auto bytes_flag = next_line(rest);
        auto payload = next_line(rest);
        // Once a line is missing, every later next_line fails too, so a present payload means all
        // four lines are present.
        if (!payload) break;
        auto id = decimal(*id_line);
        if (!id || (*bytes_flag != "0" && *bytes_flag != "1")) break;
        calls.push_back(BatchedCall{
            .id = *id, .command_json = *command, .bytes_payload = *bytes_flag == "1", .payload_json = *payload});
    }
    return calls;
}

void AnswerBatch::open_entry(std::uint64_t id, bool ok) {
    // After add_value(3, "5") and add_error(4, "x") the text is [[3,true,5],[4,false,"x"] and take
    // adds the closing bracket.
    m_text += m_text.empty() ? "[[" : ",[";
    m_text += std::to_string(id);
    m_text += ok ? ",true," : ",false,";
}

void AnswerBatch::add_value(std::uint64_t id, std::string_view value_json) {
    open_entry(id, true);
    m_text += value_json;
    m_text += ']';
}

void AnswerBatch::add_error(std::uint64_t id, std::string_view text) {
    open_entry(id, false);
    // Invalid UTF-8 in the error text is replaced instead of making dump throw.
    m_text += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    m_text += ']';
}

std::string AnswerBatch::take() {
    // An empty batch still yields a valid JSON array.
    std::string text = m_text.empty() ? std::string("[]") : std::move(m_text) + "]";
    m_text.clear();
    return text;
}

}  // namespace quelm
