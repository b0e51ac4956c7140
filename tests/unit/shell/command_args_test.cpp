/*
 * Checks how CommandArgs reads typed values from a PageCall's JSON payload, and how it words each
 * failure. Every failure message names the key and the command first. It then gives the reader's
 * reason: a wrong type, an out-of-range value, a missing key, or a bytes payload where a JSON
 * value was expected. Payloads are either built directly as JSON or parsed from page text with
 * parse_page_json, so integers wider than 64 bits can be checked too. The window accessor is
 * checked on its own, because it depends on the call's window rather than its payload.
 */
#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "shell/command_args.h"
#include "support/fakes/fake_window.h"

namespace quelm {
namespace {

// Builds a PageCall with only the command, payload and bytes flag set. The window is left as the
// default-constructed PageCall leaves it, which the window test relies on for its first, failing
// read.
PageCall call_with(const char* command, nlohmann::json payload, bool bytes = false) {
    PageCall call;
    call.command = command;
    call.payload = std::move(payload);
    call.bytes_payload = bytes;
    return call;
}

// One row of the u32 table: a label for failure output, the payload, whether the call claims a
// bytes payload, and the exact error text expected.
struct ArgCase {
    const char* what;
    nlohmann::json payload;
    bool bytes;
    const char* expected_error;  // nullptr: read succeeds
};

TEST(CommandArgs, ReadsUnsigned32WithTheReadersReasons) {
    // The bounds are inclusive: 4294967295 (2^32 - 1) reads, while 4294967296 fails as an invalid
    // value. 3.0 fails as a type error even though its value is whole. An array payload gets the
    // same missing-key reason as an object without the key.
    const ArgCase cases[] = {
        {"integer", {{"count", 3}}, false, nullptr},
        {"largest", {{"count", 4294967295u}}, false, nullptr},
        {"fraction", {{"count", 3.0}}, false,
         "invalid args `count` for command `set_taskbar_badge`: invalid type: floating point `3.0`, expected u32"},
        {"negative", {{"count", -1}}, false,
         "invalid args `count` for command `set_taskbar_badge`: invalid value: integer `-1`, expected u32"},
        {"too large", {{"count", 4294967296u}}, false,
         "invalid args `count` for command `set_taskbar_badge`: invalid value: integer `4294967296`, expected u32"},
        {"text", {{"count", "3"}}, false,
         "invalid args `count` for command `set_taskbar_badge`: invalid type: string \"3\", expected u32"},
        {"missing", nlohmann::json::object(), false,
         "invalid args `count` for command `set_taskbar_badge`: command set_taskbar_badge missing required key count"},
        {"not an object", nlohmann::json::array({3}), false,
         "invalid args `count` for command `set_taskbar_badge`: command set_taskbar_badge missing required key count"},
        {"bytes", nullptr, true,
         "invalid args `count` for command `set_taskbar_badge`: command set_taskbar_badge expected a value for key "
         "count but the IPC call used a bytes payload"},
    };
    // Each case builds a fresh call and reader, so no read depends on an earlier one.
    for (const auto& c : cases) {
        PageCall call = call_with("set_taskbar_badge", c.payload, c.bytes);
        auto read = CommandArgs(call).u32("count");
        if (c.expected_error) {
            // ASSERT ends the whole test at the first case that unexpectedly succeeds, so error()
            // is never reached on a successful read.
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error(), c.expected_error) << c.what;
        } else {
            EXPECT_TRUE(read) << c.what;
        }
    }
}

// parse_page_json keeps integers outside the 64-bit range as integers, so the error echoes the
// digits exactly as the page wrote them rather than a rounded float. Values written with a
// fraction or an exponent stay floats and are printed in plain decimal, so 1e20 is reported as
// 100000000000000000000.0.
TEST(CommandArgs, IntegersBeyondSixtyFourBitsAreRefusedAsTheIntegersThePageWrote) {
    struct Case {
        const char* payload;
        const char* reason;
    } cases[] = {
        {R"({"count":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u32"},
        {R"({"count":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected u32"},
        {R"({"count":100000000000000000000000000000000000000000})",
         "invalid value: integer `100000000000000000000000000000000000000000`, expected u32"},
        // Within 64 bits the parser's own integers, and fractions and exponents stay floats.
        {R"({"count":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected u32"},
        {R"({"count":-9223372036854775808})", "invalid value: integer `-9223372036854775808`, expected u32"},
        {R"({"count":18446744073709551616.0})", "invalid type: floating point `18446744073709551616.0`, expected u32"},
        {R"({"count":1e20})", "invalid type: floating point `100000000000000000000.0`, expected u32"},
    };
    for (const auto& c : cases) {
        PageCall call = call_with("set_taskbar_badge", parse_page_json(c.payload));
        auto read = CommandArgs(call).u32("count");
        ASSERT_FALSE(read) << c.payload;
        EXPECT_EQ(read.error(), std::string("invalid args `count` for command `set_taskbar_badge`: ") + c.reason)
            << c.payload;
    }
    // A text read reports the same oversized integer with its exact digits too, so the echo is not
    // special to u32.
    PageCall text = call_with("show_toast", parse_page_json(R"({"title":99999999999999999999})"));
    EXPECT_EQ(CommandArgs(text).text("title").error(),
              "invalid args `title` for command `show_toast`: invalid type: integer `99999999999999999999`, expected "
              "a string");
}

// A null is a unit value and fails text, while an empty string is valid text. optional_text gives
// nullopt both for a null and for an absent key, but still fails on a value of the wrong type.
TEST(CommandArgs, TextFlagAndOptionalTextKinds) {
    PageCall call = call_with("show_toast", {{"title", nullptr}, {"silent", "yes"}, {"groupId", nullptr},
                                             {"routePath", 5}, {"body", ""}});
    CommandArgs args(call);
    EXPECT_EQ(args.text("title").error(),
              "invalid args `title` for command `show_toast`: invalid type: unit value, expected a string");
    EXPECT_EQ(args.flag("silent").error(),
              "invalid args `silent` for command `show_toast`: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(args.text("body").value(), "");
    EXPECT_EQ(args.optional_text("groupId").value(), std::nullopt);
    EXPECT_EQ(args.optional_text("avatarUrl").value(), std::nullopt);
    EXPECT_EQ(args.optional_text("routePath").error(),
              "invalid args `routePath` for command `show_toast`: invalid type: integer `5`, expected a string");
    // flag has no default: an absent key fails the same way it does for text.
    EXPECT_EQ(args.flag("missing").error(),
              "invalid args `missing` for command `show_toast`: command show_toast missing required key missing");
}

// optional_text does not treat a bytes payload as an absent key; the read fails instead of
// yielding nullopt.
TEST(CommandArgs, OptionalTextFailsOnABytesPayload) {
    PageCall call = call_with("set_taskbar_badge", nullptr, true);
    EXPECT_FALSE(CommandArgs(call).optional_text("pngB64"));
}

// window() looks at the call's window, not its payload. With none attached it fails with the
// shared NOT_A_WEBVIEW_WINDOW_TEXT, and attaching a fake window makes the same read succeed.
TEST(CommandArgs, CallingWindowNeedsAWebViewWindow) {
    PageCall call = call_with("toggle_devtools", nlohmann::json::object());
    EXPECT_EQ(CommandArgs(call).window().error(), NOT_A_WEBVIEW_WINDOW_TEXT);
    call.window = std::make_shared<testing::FakeWindow>();
    EXPECT_TRUE(CommandArgs(call).window());
}

}  // namespace
}  // namespace quelm
