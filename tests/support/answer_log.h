#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelm::testing {

// Every answer a command gave, in order; safe from any thread.
template <typename T>
class AnswerLog {
public:
    std::function<void(T)> recorder() {
        return [this](T answer) {
            std::lock_guard lock(m_mutex);
            m_answers.push_back(std::move(answer));
        };
    }
    std::vector<T> answers() const {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    // The one answer; a test failure when there were none or several.
    T only() const {
        auto all = answers();
        if (all.size() != 1) {
            ADD_FAILURE() << all.size() << " answers instead of one";
            return all.empty() ? T(std::unexpected(std::string("(no answer)"))) : all.front();
        }
        return all.front();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_answers;
};

}  // namespace quelm::testing
