#include "base/json_reader.h"

#include <gtest/gtest.h>

namespace quelm {
namespace {

TEST(ParsePageJson, BuildsWhatTheJsonParserBuildsAndRefusesWhatItRefuses) {
    const char* documents[] = {R"({"a":[1,-2,3.5,"x",{"b":null,"c":[true,false]}],"d":{}})", R"([[],[[]],{}])",
                               R"("text")", "0", R"({"a":1,"a":2})", R"({"nested":{"deep":{"er":[1,{"k":"v"}]}}})"};
    for (const char* document : documents)
        EXPECT_EQ(parse_page_json(document), nlohmann::json::parse(document)) << document;
    for (const char* broken : {"", "{", R"({"a":1} trailing)", "[1,]", "01", "nul"})
        EXPECT_TRUE(parse_page_json(broken).is_discarded()) << broken;
}

}  // namespace
}  // namespace quelm
