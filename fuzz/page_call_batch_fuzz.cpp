// A batch of page calls as the page's bridge sends it, and the batch of
// answers built for those calls.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "fuzz_check.h"
#include "shell/page_call_batch.h"

namespace {

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto text = quelm::fuzz::as_text(data, size);
    auto calls = quelm::read_call_batch(text);

    std::string written;
    for (const auto& call : calls) {
        FUZZ_CHECK(inside(call.command_json, text) && inside(call.payload_json, text));
        FUZZ_CHECK(call.command_json.find('\n') == std::string_view::npos);
        FUZZ_CHECK(call.payload_json.find('\n') == std::string_view::npos);
        written += std::to_string(call.id) + "\n" + std::string(call.command_json) + "\n" +
                   (call.bytes_payload ? "1" : "0") + "\n" + std::string(call.payload_json) + "\n";
    }
    // The calls written again in the bridge's own form read back the same.
    auto again = quelm::read_call_batch(written);
    FUZZ_CHECK(again.size() == calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        FUZZ_CHECK(again[i].id == calls[i].id && again[i].bytes_payload == calls[i].bytes_payload);
        FUZZ_CHECK(again[i].command_json == calls[i].command_json);
        FUZZ_CHECK(again[i].payload_json == calls[i].payload_json);
    }

    // Each call answered with its payload when that is JSON, else with an
    // error of any bytes: the batch stays one JSON text the page can parse.
    quelm::AnswerBatch batch;
    std::vector<bool> ok;
    for (const auto& call : calls) {
        bool value = quelm::is_json_text(call.payload_json);
        if (value)
            batch.add_value(call.id, call.payload_json);
        else
            batch.add_error(call.id, call.payload_json);
        ok.push_back(value);
    }
    auto answers_text = batch.take();
    FUZZ_CHECK(batch.empty());
    FUZZ_CHECK(answers_text.find('\n') == std::string::npos);
    auto answers = nlohmann::json::parse(answers_text, nullptr, false);
    FUZZ_CHECK(!answers.is_discarded() && answers.is_array() && answers.size() == calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& answer = answers[i];
        FUZZ_CHECK(answer.is_array() && answer.size() == 3);
        FUZZ_CHECK(answer[0].is_number_unsigned() && answer[0].get<std::uint64_t>() == calls[i].id);
        FUZZ_CHECK(answer[1].is_boolean() && answer[1].get<bool>() == ok[i]);
        if (ok[i])
            FUZZ_CHECK(answer[2] == nlohmann::json::parse(calls[i].payload_json, nullptr, false));
        else
            FUZZ_CHECK(answer[2].is_string());
    }
    return 0;
}
