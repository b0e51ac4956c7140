// Calls of the application's actions arriving over the bus and activations
// taking them, in any order and number.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "shell/action_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    constexpr std::uint64_t KEPT = 32;
    quelm::ActionCalls calls;
    // Each call carries its arrival number as its startup id, to tell calls apart.
    struct Arrival {
        std::string target;
        std::string sender;
        bool taken = false;
    };
    std::vector<Arrival> arrivals;
    std::uint64_t newest_taken = 0;  // arrival number + 1 of the newest call handed out

    for (std::size_t i = 0; i < size; ++i) {
        unsigned char op = data[i];
        std::string target = "toast-" + std::to_string(op & 7);
        if (!(op & 0x80)) {
            std::string sender = ":1." + std::to_string((op >> 3) & 3);
            calls.arrived({sender, target, std::to_string(arrivals.size())});
            arrivals.push_back({target, sender});
            continue;
        }
        auto call = calls.take(target);
        std::uint64_t oldest_kept = arrivals.size() > KEPT ? arrivals.size() - KEPT : 0;
        if (!call) {
            // Nothing of this target was left: every call of it since the
            // last one handed out fell out of the kept ones.
            for (std::uint64_t n = std::max(newest_taken, oldest_kept); n < arrivals.size(); ++n)
                FUZZ_CHECK(arrivals[n].target != target);
            continue;
        }
        std::uint64_t number = std::stoull(call->startup_id);
        FUZZ_CHECK(number < arrivals.size());
        auto& arrival = arrivals[number];
        // Its own target, never a call handed out before or dropped, and the
        // oldest of its target that is still there.
        FUZZ_CHECK(call->target == target && arrival.target == target && !arrival.taken);
        FUZZ_CHECK(number >= newest_taken && number >= oldest_kept);
        for (std::uint64_t n = std::max(newest_taken, oldest_kept); n < number; ++n)
            FUZZ_CHECK(arrivals[n].target != target);
        FUZZ_CHECK(call->sender == arrival.sender);
        arrival.taken = true;
        newest_taken = number + 1;
    }
    return 0;
}
