#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quelm {

// An action of the application that somebody on the bus asked to activate:
// who asked, with which parameter, and the startup id that came with it.
struct ActionCall {
    std::string sender;
    std::string target;
    std::string startup_id;
};

// The calls of one action as they arrive over the bus (on the bus's own
// thread), for its handler to learn who asked: the handler runs later, on
// the main thread, without the call. Each activation takes the call of its
// own parameter, so a call of somebody else's in between neither lends its
// sender to another activation nor takes the other's.
class ActionCalls {
public:
    void arrived(ActionCall call);
    // The oldest call with this target; the older calls, which no
    // activation took, go with it.
    std::optional<ActionCall> take(std::string_view target);

private:
    // Calls nobody takes (activations through another route) are dropped
    // past this many.
    static constexpr std::size_t MAX_KEPT = 32;
    std::mutex m_mutex;
    std::deque<ActionCall> m_calls;
};

}  // namespace quelm
