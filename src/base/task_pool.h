#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>

namespace quelm {

// Runs tasks on worker threads. A task never waits behind another: when no
// worker is idle a new one starts, up to max_threads (by default as many as
// the system gives); past that, tasks queue. Idle workers end after a while,
// so a burst leaves no threads behind.
class TaskPool {
public:
    static constexpr std::size_t NO_THREAD_LIMIT = std::numeric_limits<std::size_t>::max();

    explicit TaskPool(std::string name, std::size_t max_threads = NO_THREAD_LIMIT);
    ~TaskPool();  // the process ends with the pool; workers are detached
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);

private:
    void worker_loop();

    std::string m_name;
    std::size_t m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
};

}  // namespace quelm
