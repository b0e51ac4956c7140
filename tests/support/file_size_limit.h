#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <functional>

namespace quelm::testing {

// Runs fn while the process may write no file past `bytes`: a write beyond
// fails with EFBIG, as on a file system that is full for this file.
inline void with_file_size_limit(rlim_t bytes, const std::function<void()>& fn) {
    rlimit saved{};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) std::abort();
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) std::abort();
    fn();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
}

}  // namespace quelm::testing
