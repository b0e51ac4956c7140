// A page's JSON text, read the way every page call's arguments are.
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/utf8.h"
#include "fuzz_check.h"

namespace {

void check_readers(const nlohmann::json& value) {
    auto text = quelm::describe_json_value(value);
    FUZZ_CHECK(!text.empty());
    FUZZ_CHECK(quelm::is_valid_utf8(text));
    auto string = quelm::read_json_string(value);
    FUZZ_CHECK(string.has_value() == value.is_string());
    if (string) FUZZ_CHECK(*string == value.get_ref<const std::string&>());
    FUZZ_CHECK(quelm::read_json_bool(value).has_value() == value.is_boolean());
    if (auto number = quelm::read_json_u32(value)) {
        FUZZ_CHECK(value.is_number_integer());
        FUZZ_CHECK(value.get<std::uint64_t>() == *number);
    }
}

void walk(const nlohmann::json& value, int depth) {
    check_readers(value);
    if (depth == 0 || !value.is_structured()) return;
    for (const auto& element : value) walk(element, depth - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto text = quelm::fuzz::as_text(data, size);
    auto value = quelm::parse_page_json(text);
    bool json = quelm::is_json_text(text);
    // The page reader and the plain check take the same texts, each to its
    // last byte: a JSON text holds no raw NUL.
    FUZZ_CHECK(value.is_discarded() != json);
    if (json) {
        FUZZ_CHECK(text.find('\0') == std::string_view::npos);
        FUZZ_CHECK(quelm::is_valid_utf8(text));
    }
    if (value.is_discarded()) return 0;
    walk(value, 8);
    return 0;
}
