#include "base/json_reader.h"

#include <charconv>
#include "base/format_text.h"
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace quelm {
namespace {

// A text as the reader quotes it: double quotes, with backslash escapes for
// quotes, backslashes and control characters.
std::string quote_debug(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                {
                char escaped[16];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
                out += escaped;
            }
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Floats are written in plain decimal notation with at least one fractional
// digit: 720.0, 0.5, 1000.0 (for 1e3).
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// An integer beyond the 64-bit range has no JSON kind of its own: it is kept
// as its digits in a byte array of this subtype, which no JSON text can make.
constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x51;

bool is_big_integer(const nlohmann::json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == BIG_INTEGER_SUBTYPE;
}

std::string big_integer_text(const nlohmann::json& value) {
    const auto& digits = value.get_binary();
    return std::string(digits.begin(), digits.end());
}

// Builds the value as nlohmann's own parser does, but looks at the text of
// every number written without fraction or exponent that is too big for it.
class PageJsonBuilder {
public:
    using json = nlohmann::json;

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        if (text.find_first_of(".eE") != std::string::npos) return add(value);
        return add(json::binary(json::binary_t::container_type(text.begin(), text.end()), BIG_INTEGER_SUBTYPE));
    }
    bool string(json::string_t& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(std::move(value)); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t& name) {
        m_key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        m_failed = true;
        return false;
    }

    json result() && { return m_failed ? json(json::value_t::discarded) : std::move(m_root); }

private:
    json* place(json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key keeps its last value, as nlohmann's parser does.
        json& slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }
    bool add(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json container) {
        m_open.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    json m_root;
    std::vector<json*> m_open;
    std::string m_key;
    bool m_failed = false;
};

// The parser ends its input at a NUL byte, whatever the length it is given,
// so a text with one would pass on its front alone. No JSON text holds a raw
// NUL (a string spells it \u0000).
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

nlohmann::json parse_page_json(std::string_view text) {
    PageJsonBuilder builder;
    if (holds_nul(text) || !nlohmann::json::sax_parse(text, &builder))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return std::move(builder).result();
}

bool is_json_text(std::string_view text) { return !holds_nul(text) && nlohmann::json::accept(text); }

std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::boolean: return format_text("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
        return format_text("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
        return format_text("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return format_text("floating point `{}`", float_text(value.get<double>()));
    case nlohmann::json::value_t::string: return "string " + quote_debug(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::binary:
        return is_big_integer(value) ? format_text("integer `{}`", big_integer_text(value)) : "byte array";
    case nlohmann::json::value_t::discarded: break;
    }
    return "unit value";
}

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
    return format_text("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_text(const nlohmann::json& found, std::string_view expected) {
    return format_text("invalid value: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
    return format_text("invalid length {}, expected {}", length, expected);
}

std::string missing_field_text(std::string_view field) { return format_text("missing field `{}`", field); }

Result<std::string> read_json_string(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type_text(value, "a string"));
    return value.get<std::string>();
}

Result<bool> read_json_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type_text(value, "a boolean"));
    return value.get<bool>();
}

Result<std::uint32_t> read_json_u32(const nlohmann::json& value) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max) return std::unexpected(invalid_value_text(value, "u32"));
        return static_cast<std::uint32_t>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0 || number > static_cast<std::int64_t>(max))
            return std::unexpected(invalid_value_text(value, "u32"));
        return static_cast<std::uint32_t>(number);
    }
    if (is_big_integer(value)) return std::unexpected(invalid_value_text(value, "u32"));
    return std::unexpected(invalid_type_text(value, "u32"));
}

}  // namespace quelm
