/*
 * Collects every answer given, under a mutex so answers from any thread are kept, and hands back
 * copies. A test can then count the answers and see the exact text of those sent as JSON text.
 */
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "ports/desktop_shell.h"

namespace quelm::testing {

// Captures the answers given to a page call; a correct command gives one.
class RecordingResponder : public Responder {
public:
    void resolve(Result<nlohmann::json> answer) override {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }
    void resolve_json_text(std::string json_text) override {
        std::lock_guard lock(m_mutex);
        // parse throws on malformed text before either list changes.
        m_answers.push_back(nlohmann::json::parse(json_text));
        m_raw_texts.push_back(std::move(json_text));
    }
    std::vector<Result<nlohmann::json>> answers() const {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    std::vector<std::string> raw_texts() const {
        std::lock_guard lock(m_mutex);
        return m_raw_texts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Result<nlohmann::json>> m_answers;
    std::vector<std::string> m_raw_texts;
};

}  // namespace quelm::testing
