#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace quelm {

// The texts of the JSON reader that reach the page inside argument errors:
// how a value found is described ("unit value", "sequence", "map",
// "boolean `true`", "integer `-1`", "floating point `3.0`", "string \"x\"")
// and the refusals built from it.
std::string describe_json_value(const nlohmann::json& value);
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);
std::string invalid_value_text(const nlohmann::json& found, std::string_view expected);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string missing_field_text(std::string_view field);

// Parses a page's JSON text (a discarded value when it is not JSON). An
// integer beyond the 64-bit range stays an integer, kept as its digits, so
// that it is described and refused as the integer it is.
nlohmann::json parse_page_json(std::string_view text);

// Whether the whole text is one JSON text, to the last byte.
bool is_json_text(std::string_view text);

// Readers of single values by kind, with the refusals above.
Result<std::string> read_json_string(const nlohmann::json& value);   // expects "a string"
Result<bool> read_json_bool(const nlohmann::json& value);            // expects "a boolean"
Result<std::uint32_t> read_json_u32(const nlohmann::json& value);    // expects "u32"

}  // namespace quelm
