/*
 * Checks the page-call batch format in both directions. read_call_batch splits text into four-line
 * records of id, command JSON, bytes flag and payload. Reading stops at the first record that does
 * not parse, keeping the calls before it and dropping everything after. AnswerBatch gathers
 * answers into one JSON array of [id, ok, value] triples, and take() returns that text and empties
 * the batch.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/page_call_batch.h"

namespace quelm {
namespace {

// Copies each field of a BatchedCall into owned strings so whole lists of calls compare with ==.
struct Call {
    std::uint64_t id;
    std::string command_json;
    bool bytes_payload;
    std::string payload_json;
    bool operator==(const Call&) const = default;
};

std::vector<Call> read(std::string_view text) {
    std::vector<Call> out;
    for (const BatchedCall& call : read_call_batch(text))
        out.push_back({call.id, std::string(call.command_json), call.bytes_payload, std::string(call.payload_json)});
    return out;
}

TEST(CallBatch, ReadsEveryCallWithItsFieldsAsWritten) {
    // A payload keeps its escapes and UTF-8; an empty payload line is the
    // page's business (the command says whether it is valid).
    std::string text = "1\n\"plugin:app|version\"\n0\n{}\n"
                       "2\n\"download\"\n0\n{\"name\":\"a\\nb \xea\xb0\x80\"}\n"
                       "18446744073709551615\n\"upload\"\n1\nnull\n"
                       "4\n\"x\"\n0\n\n";
    // The largest 64-bit id still reads and a bytes flag of 1 is true. A record whose payload line
    // is empty is still a call, with an empty payload.
    EXPECT_EQ(read(text), (std::vector<Call>{
                              {1, "\"plugin:app|version\"", false, "{}"},
                              {2, "\"download\"", false, "{\"name\":\"a\\nb \xea\xb0\x80\"}"},
                              {18446744073709551615u, "\"upload\"", true, "null"},
                              {4, "\"x\"", false, ""},
                          }));
    EXPECT_TRUE(read("").empty());
}

TEST(CallBatch, StopsAtTheFirstRecordThatIsNotACall) {
    const std::string good = "7\n\"a\"\n0\n{}\n";
    const std::vector<Call> first{{7, "\"a\"", false, "{}"}};
    struct Case {
        const char* what;
        std::string tail;
        // A good call after it: a record cut short is one only at the end.
        bool then_good = true;
    };
    for (const Case& bad : {
             Case{"an id that is not a number", "x\n\"b\"\n0\n{}\n"},
             Case{"a negative id", "-1\n\"b\"\n0\n{}\n"},
             Case{"an id past 64 bits", "18446744073709551616\n\"b\"\n0\n{}\n"},
             Case{"an empty id", "\n\"b\"\n0\n{}\n"},
             Case{"a bytes flag other than 0 or 1", "8\n\"b\"\ntrue\n{}\n"},
             Case{"a record cut short", "8\n\"b\"\n0\n{}", false},
             Case{"a record of three lines", "8\n\"b\"\n0\n", false},
         }) {
        SCOPED_TRACE(bad.what);
        // Whatever follows a bad record is dropped, including a second good call, so only the
        // first call is ever read.
        EXPECT_EQ(read(good + bad.tail + (bad.then_good ? good : "")), first);
    }
}

TEST(AnswerBatch, IsOneJsonTextTheValuesInsideUnchanged) {
    AnswerBatch batch;
    EXPECT_TRUE(batch.empty());
    // An empty batch still takes as a valid empty JSON array.
    EXPECT_EQ(batch.take(), "[]");
    batch.add_value(3, "\"1.8.25\"");
    // Error text is written as a JSON string: the line break is escaped, valid UTF-8 is kept, and
    // the invalid byte comes back as U+FFFD, as the expected parse shows.
    batch.add_error(4, "Command \"x\"\nnot found \xea\xb0\x80 \xff");
    batch.add_value(5, "{\"a\":[1,2]}");
    EXPECT_FALSE(batch.empty());
    std::string text = batch.take();
    auto answers = nlohmann::json::parse(text);
    EXPECT_EQ(answers, nlohmann::json::parse(R"([[3,true,"1.8.25"],
        [4,false,"Command \"x\"\nnot found \uac00 \ufffd"],[5,true,{"a":[1,2]}]])"));
    // The text holds no raw line break, and the batch starts afresh.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(batch.empty());
    batch.add_error(9, "");
    // An empty error message is kept as an empty string in the triple, not left out.
    EXPECT_EQ(batch.take(), R"([[9,false,""]])");
}

}  // namespace
}  // namespace quelm
