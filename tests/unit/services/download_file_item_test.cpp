/*
 * Checks read_download_file_item, which turns a parsed JSON value into a url and filename. It
 * accepts an object with those keys, in any order and with extra keys ignored, or an array of
 * exactly two strings. Each refusal is a fixed text, and the tests pin which problem is named when
 * several apply.
 */
#include <gtest/gtest.h>

#include "services/download_file_item.h"

namespace quelm {
namespace {

// Extra keys, even with array or null values, and any key order are accepted.
TEST(ReadDownloadFileItem, AcceptsAnObjectOrAPairOfStrings) {
    const char* accepted[] = {
        R"({"url": "https://h/a", "filename": "a.jpg"})",
        R"({"extra": [1, 2], "filename": "a.jpg", "url": "https://h/a", "zzz": null})",
        R"(["https://h/a", "a.jpg"])",
    };
    for (const char* text : accepted) {
        auto item = read_download_file_item(nlohmann::json::parse(text));
        ASSERT_TRUE(item) << text << ": " << item.error();
        EXPECT_EQ(item->url, "https://h/a");
        EXPECT_EQ(item->filename, "a.jpg");
    }
}

// In an object, a present field of the wrong type is named before a missing one, as {"filename":
// null} shows. In an array the first element's type is checked before the length, so [1, 2, 3]
// names the integer. Past two elements only the length is named, whatever the extras hold.
TEST(ReadDownloadFileItem, RefusesInTheReadersOrder) {
    const std::pair<const char*, const char*> refused[] = {
        {"null", "invalid type: unit value, expected struct DownloadFileItem"},
        {"true", "invalid type: boolean `true`, expected struct DownloadFileItem"},
        {"7", "invalid type: integer `7`, expected struct DownloadFileItem"},
        {R"("a.jpg")", R"(invalid type: string "a.jpg", expected struct DownloadFileItem)"},
        {"{}", "missing field `url`"},
        {R"({"filename": "a.jpg"})", "missing field `url`"},
        {R"({"url": "u"})", "missing field `filename`"},
        // "filename" sorts before "url", so its value is tested first.
        {R"({"url": 1, "filename": 2})", "invalid type: integer `2`, expected a string"},
        {R"({"url": 1, "filename": "a.jpg"})", "invalid type: integer `1`, expected a string"},
        {R"({"filename": null})", "invalid type: unit value, expected a string"},
        {"[]", "invalid length 0, expected struct DownloadFileItem with 2 elements"},
        {"[1, 2, 3]", "invalid type: integer `1`, expected a string"},
        {R"(["u"])", "invalid length 1, expected struct DownloadFileItem with 2 elements"},
        {R"(["u", {}])", "invalid type: map, expected a string"},
        {R"(["u", "f", "x"])", "invalid length 3, expected fewer elements in array"},
        {R"(["u", "f", {}, []])", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& [text, expected] : refused) {
        auto item = read_download_file_item(nlohmann::json::parse(text));
        ASSERT_FALSE(item) << text;
        EXPECT_EQ(item.error(), expected) << text;
    }
}

}  // namespace
}  // namespace quelm
