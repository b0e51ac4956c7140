#include "base/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quelm {
namespace {

using namespace std::chrono_literals;

// Workers outlive their pool's owner (the process ends with them), so the
// pools here live as long as the test program, as the application's do.

// Tasks that each block until all of them run at once: a pool that makes any
// of them wait behind another never gets there.
class BlockedTasks {
public:
    explicit BlockedTasks(std::size_t count) : m_count(count) {}

    void run() {
        std::unique_lock lock(m_mutex);
        ++m_running;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        ++m_left;
        m_changed.notify_all();
    }

    // Bounded: a pool that holds tasks back leaves the count short.
    std::size_t wait_until_all_run() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 60s, [this] { return m_running == m_count; });
        return m_running;
    }

    // Returns once every task that ran has left, so the tasks outlive nothing.
    void release() {
        std::unique_lock lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_left == m_running; });
    }

private:
    std::size_t m_count;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_running = 0;
    std::size_t m_left = 0;
    bool m_released = false;
};

TEST(TaskPool, RunsEveryTaskAtOnceBeyondAnyFixedNumberOfWorkers) {
    constexpr std::size_t tasks = 600;  // more than a fixed cap such as 512 would let run at once
    static auto* pool = new TaskPool("test-pool");
    BlockedTasks blocked(tasks);
    for (std::size_t i = 0; i < tasks; ++i) pool->spawn([&] { blocked.run(); });
    EXPECT_EQ(blocked.wait_until_all_run(), tasks);
    blocked.release();
}

TEST(TaskPool, ABoundedPoolQueuesTheRestAndRunsThemWhenWorkersFree) {
    static auto* pool = new TaskPool("test-bounded", 2);
    static std::mutex mutex;
    static std::condition_variable done;
    static int finished = 0;
    for (int i = 0; i < 10; ++i)
        pool->spawn([] {
            std::lock_guard lock(mutex);
            ++finished;
            done.notify_all();
        });
    std::unique_lock lock(mutex);
    done.wait_for(lock, 60s, [&] { return finished == 10; });
    EXPECT_EQ(finished, 10);
}

}  // namespace
}  // namespace quelm
