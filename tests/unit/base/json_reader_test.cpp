/*
 * Tests that parse_page_json agrees with nlohmann::json::parse on valid and broken documents. It
 * also tests that is_json_text and the parser accept a text only when all of it, including
 * anything after an embedded NUL, is one JSON value.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

namespace quelm {
namespace {

TEST(ParsePageJson, BuildsWhatTheJsonParserBuildsAndRefusesWhatItRefuses) {
    const char* documents[] = {R"({"a":[1,-2,3.5,"x",{"b":null,"c":[true,false]}],"d":{}})", R"([[],[[]],{}])",
                               R"("text")", "0", R"({"a":1,"a":2})", R"({"nested":{"deep":{"er":[1,{"k":"v"}]}}})"};
    // Duplicate keys and deep nesting must come out the same as the library's own parse, so each
    // result is compared as a whole value.
    for (const char* document : documents)
        EXPECT_EQ(parse_page_json(document), nlohmann::json::parse(document)) << document;
    // Each broken input must give a discarded value; an exception would fail the test.
    for (const char* broken : {"", "{", R"({"a":1} trailing)", "[1,]", "01", "nul"})
        EXPECT_TRUE(parse_page_json(broken).is_discarded()) << broken;
}

TEST(JsonText, IsJsonOnlyToTheLastByte) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool json;
    };
    const Case cases[] = {
        {"[1,{\"a\":\"b\"}]", true},
        {" null ", true},
        {"\"\\u0000\"", true},  // an escaped NUL is a character of the string
        {"", false},
        {"[1] x", false},
        // A NUL ends the parser's reading early: what follows it must not pass unseen.
        {"[1]\0,\"x\"]"s, false},
        {"1\0"s, false},
        {"\"a\0b\""s, false},
        {"\0"s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_json_text(c.text), c.json) << testing::PrintToString(c.text);
        EXPECT_EQ(!parse_page_json(c.text).is_discarded(), c.json) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace quelm
