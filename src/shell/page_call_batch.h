#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Page calls travel in batches: a call goes at once when the page has no
// batch on its way, and the calls made while one is go together after it;
// the answers ready at one time go back in one message. A burst of calls
// costs a few messages instead of two for each call.
namespace quelm {

// One call of a batch, as the page wrote it; the views point into the
// batch's text.
struct BatchedCall {
    std::uint64_t id = 0;
    // The command's name as a JSON string literal.
    std::string_view command_json;
    bool bytes_payload = false;
    std::string_view payload_json;
};

// A batch's text is four lines a call: the call's id in decimal, the command
// as a JSON string literal, "1" or "0" for a bytes payload, and the
// arguments' JSON text. JSON.stringify writes no raw line break, so none of
// the fields holds one.
//
// Reads the calls up to the first record that is not one: a page's own
// bridge never writes such a record, and what follows it cannot be trusted
// to line up.
std::vector<BatchedCall> read_call_batch(std::string_view text);

// The answers of a batch as one JSON text, [[id, true, value], [id, false,
// "error text"], ...], for the page to parse once.
class AnswerBatch {
public:
    // `value_json` is JSON text already; it goes in unchanged.
    void add_value(std::uint64_t id, std::string_view value_json);
    void add_error(std::uint64_t id, std::string_view text);

    bool empty() const { return m_text.empty(); }
    // The batch's text; the batch is empty again afterwards.
    std::string take();

private:
    void open_entry(std::uint64_t id, bool ok);

    std::string m_text;
};

}  // namespace quelm
