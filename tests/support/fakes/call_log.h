#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace quelm::testing {

// What several fakes saw, in order, across ports ("show", "sound", ...).
struct CallLog {
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::mutex mutex;
    std::vector<std::string> entries;
};

}  // namespace quelm::testing
