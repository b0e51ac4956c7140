/*
 * Pins down what read_transcode_request accepts and the exact error text it returns for each input
 * it refuses, along with the compact output of write_transcode_result. Each refusal case is parsed
 * with parse_page_json and read twice: once from a named const value and once from a temporary,
 * and both must give the same error. The accepted cases cover the object form with an unknown key,
 * the five-element array form, empty strings and both ends of the u32 range of target_height. The
 * writer test fixes the key order and number formatting, and checks that escaped text parses back.
 */
#include <gtest/gtest.h>

#include "base/json_reader.h"

#include <string>

#include "services/transcode_records.h"

namespace quelm {
namespace {

using nlohmann::json;

// One input the reader must refuse, paired with the exact message it must give.
struct RefusalCase {
    const char* req;  // the value of "req" as the page sends it
    // Compared verbatim with read.error(), so any change in the reader's wording fails this case.
    const char* reason;
};

// Cases are independent, and each gets its own parse and read. "invalid type" marks a JSON kind
// that never fits, and "invalid value" marks an integer of the right kind but outside u32. That is
// why 720.0 is refused although its value is whole, and why 4294967296 (2^32, one past the largest
// u32) is a value error. The 7e2 case shows an exponent number is reported as the floating point
// `700.0`, not as written.
const RefusalCase REFUSALS[] = {
    // Neither an object nor an array.
    {"null", "invalid type: unit value, expected struct TranscodeRequest"},
    {"true", "invalid type: boolean `true`, expected struct TranscodeRequest"},
    {"7", "invalid type: integer `7`, expected struct TranscodeRequest"},
    {"-7", "invalid type: integer `-7`, expected struct TranscodeRequest"},
    {"1.5", "invalid type: floating point `1.5`, expected struct TranscodeRequest"},
    {"\"req\"", "invalid type: string \"req\", expected struct TranscodeRequest"},
    // Text fields of the wrong kind.
    {R"({"job_id":1,"src_b64":"","src_ext":"","target_height":0,"codec":""})",
     "invalid type: integer `1`, expected a string"},
    {R"({"job_id":"a","src_b64":null,"src_ext":"","target_height":0,"codec":""})",
     "invalid type: unit value, expected a string"},
    {R"({"job_id":"a","src_b64":"","src_ext":["mp4"],"target_height":0,"codec":""})",
     "invalid type: sequence, expected a string"},
    {R"({"job_id":"a","src_b64":"","src_ext":"","target_height":0,"codec":{}})",
     "invalid type: map, expected a string"},
    // target_height: fraction, exponent, range, kind.
    {R"({"job_id":"a","src_b64":"","src_ext":"","target_height":720.0,"codec":""})",
     "invalid type: floating point `720.0`, expected u32"},
    {R"({"job_id":"a","src_b64":"","src_ext":"","target_height":7e2,"codec":""})",
     "invalid type: floating point `700.0`, expected u32"},
    {R"({"job_id":"a","src_b64":"","src_ext":"","target_height":-1,"codec":""})",
     "invalid value: integer `-1`, expected u32"},
    {R"({"job_id":"a","src_b64":"","src_ext":"","target_height":4294967296,"codec":""})",
     "invalid value: integer `4294967296`, expected u32"},
    {R"({"job_id":"a","src_b64":"","src_ext":"","target_height":"720","codec":""})",
     "invalid type: string \"720\", expected u32"},
    {R"({"job_id":"a","src_b64":"","src_ext":"","target_height":true,"codec":""})",
     "invalid type: boolean `true`, expected u32"},
    // Keys are tested in byte order: "codec" sorts before "target_height".
    {R"({"target_height":"720","codec":5})", "invalid type: integer `5`, expected a string"},
    // ... and a wrong value stops before any missing field is noticed.
    {R"({"src_ext":3})", "invalid type: integer `3`, expected a string"},
    // Missing fields in declaration order.
    {R"({"codec":"v"})", "missing field `job_id`"},
    {R"({})", "missing field `job_id`"},
    {R"({"job_id":"a","src_ext":"","target_height":0,"codec":""})", "missing field `src_b64`"},
    {R"({"job_id":"a","src_b64":"","codec":"","target_height":0})", "missing field `src_ext`"},
    {R"({"job_id":"a","src_b64":"","src_ext":"","codec":""})", "missing field `target_height`"},
    {R"({"job_id":"a","src_b64":"","src_ext":"","target_height":0})", "missing field `codec`"},
    // Keys match byte for byte.
    {R"({"Job_id":"a","src_b64":"","src_ext":"","target_height":0,"codec":""})", "missing field `job_id`"},
    // Arrays: by position, the first wrong element, then the length.
    {R"([])", "invalid length 0, expected struct TranscodeRequest with 5 elements"},
    {R"(["a","AAAA","webm",720])", "invalid length 4, expected struct TranscodeRequest with 5 elements"},
    {R"(["a","AAAA","webm",720,"v",null])", "invalid length 6, expected fewer elements in array"},
    {R"(["a",2])", "invalid type: integer `2`, expected a string"},
    {R"(["a","AAAA","webm",720.5,"v"])", "invalid type: floating point `720.5`, expected u32"},
    {R"(["a","AAAA","webm",-3])", "invalid value: integer `-3`, expected u32"},
    // Integers beyond 64 bits are still integers.
    {R"({"job_id":"a","src_b64":"","src_ext":"","target_height":18446744073709551616,"codec":""})",
     "invalid value: integer `18446744073709551616`, expected u32"},
    {R"(["a","AAAA","webm",-9223372036854775809])", "invalid value: integer `-9223372036854775809`, expected u32"},
    {R"({"job_id":123456789012345678901234567890})",
     "invalid type: integer `123456789012345678901234567890`, expected a string"},
};

// Only the first answer is checked per field, so each case also pins which error wins when an
// input is wrong in several ways.
TEST(TranscodeRecords, RefusesEveryWrongShape) {
    for (const auto& c : REFUSALS) {
        // The refusals go through parse_page_json rather than json::parse, so the cases beyond 64
        // bits depend on that parser keeping such numbers as integers.
        const json value = parse_page_json(c.req);
        auto read = read_transcode_request(value);
        // ASSERT stops the case before error() is read on an unexpected success, and streaming
        // c.req names the failing input.
        ASSERT_FALSE(read.has_value()) << c.req;
        EXPECT_EQ(read.error(), c.reason) << c.req;
        // Moving the media out changes no answer.
        auto moved = read_transcode_request(parse_page_json(c.req));
        ASSERT_FALSE(moved.has_value()) << c.req;
        EXPECT_EQ(moved.error(), c.reason) << c.req;
    }
}

// Compares all five fields, so a reader that fills a field from the wrong key or position fails
// here.
void expect_request(const TranscodeRequest& r, const char* job_id, const char* src_b64, const char* src_ext,
                    std::uint32_t height, const char* codec) {
    EXPECT_EQ(r.job_id, job_id);
    EXPECT_EQ(r.src_b64, src_b64);
    EXPECT_EQ(r.src_ext, src_ext);
    EXPECT_EQ(r.target_height, height);
    EXPECT_EQ(r.codec, codec);
}

TEST(TranscodeRecords, ReadsObjectAndArrayForms) {
    // Keys come in a different order than the fields, and an unknown "extra" array is present, so
    // this shows the object form is matched by name and ignores extra keys.
    auto object = read_transcode_request(json::parse(
        R"({"codec":"v","extra":[1,2],"job_id":"a","src_b64":"AAAA","src_ext":"webm","target_height":720})"));
    ASSERT_TRUE(object.has_value()) << object.error();
    expect_request(*object, "a", "AAAA", "webm", 720, "v");

    // The array form is positional: job_id, src_b64, src_ext, target_height, codec.
    auto array = read_transcode_request(json::parse(R"(["a","AAAA","webm",720,"v"])"));
    ASSERT_TRUE(array.has_value()) << array.error();
    expect_request(*array, "a", "AAAA", "webm", 720, "v");
    // The same array as a named const json, so a read that does not take ownership gives the same
    // record.
    const json const_array = json::parse(R"(["a","AAAA","webm",720,"v"])");
    auto copied = read_transcode_request(const_array);
    ASSERT_TRUE(copied.has_value()) << copied.error();
    expect_request(*copied, "a", "AAAA", "webm", 720, "v");

    // Empty texts and the extremes of the height pass the reader.
    auto empty = read_transcode_request(
        json::parse(R"({"job_id":"","src_b64":"","src_ext":"","target_height":0,"codec":""})"));
    ASSERT_TRUE(empty.has_value()) << empty.error();
    expect_request(*empty, "", "", "", 0, "");
    // 4294967295 is 2^32−1, the largest u32. A codec such as "-f" passes, so the reader checks
    // only kinds and ranges, not content.
    auto highest = read_transcode_request(json::parse(R"(["x","","",4294967295,"-f"])"));
    ASSERT_TRUE(highest.has_value()) << highest.error();
    expect_request(*highest, "x", "", "", 4294967295u, "-f");
}

TEST(TranscodeRecords, WritesCompactObject) {
    // The expected text fixes the key order (out_b64, size_before, size_after, duration_ms) and
    // allows no whitespace.
    EXPECT_EQ(write_transcode_result({"AAAA", 10, 4, 1500}),
              R"({"out_b64":"AAAA","size_before":10,"size_after":4,"duration_ms":1500})");
    // 18446744073709551615 is 2^64−1, and it must be written with all its digits.
    EXPECT_EQ(write_transcode_result({"", 0, 0, 18446744073709551615u}),
              R"({"out_b64":"","size_before":0,"size_after":0,"duration_ms":18446744073709551615})");
    // The answer is a JSON object the page can read back.
    auto parsed = json::parse(write_transcode_result({"a\"b\n", 1, 2, 3}));
    EXPECT_EQ(parsed.at("out_b64"), "a\"b\n");
}

}  // namespace
}  // namespace quelm
