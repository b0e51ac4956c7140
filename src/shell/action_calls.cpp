#include "shell/action_calls.h"

#include <algorithm>
#include <utility>

namespace quelm {

void ActionCalls::arrived(ActionCall call) {
    std::lock_guard lock(m_mutex);
    if (m_calls.size() == MAX_KEPT) m_calls.pop_front();
    m_calls.push_back(std::move(call));
}

std::optional<ActionCall> ActionCalls::take(std::string_view target) {
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_calls.begin(), m_calls.end(),
                              [target](const ActionCall& call) { return call.target == target; });
    if (found == m_calls.end()) return std::nullopt;
    ActionCall call = std::move(*found);
    m_calls.erase(m_calls.begin(), std::next(found));
    return call;
}

}  // namespace quelm
