#include "base/task_pool.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace quelm {
namespace {
constexpr auto IDLE_WORKER_LIFETIME = std::chrono::seconds(30);
}

TaskPool::TaskPool(std::string name, std::size_t max_threads) : m_name(std::move(name)), m_max_threads(max_threads) {}

TaskPool::~TaskPool() = default;

void TaskPool::spawn(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(task));
    // Idle workers serve the queued tasks one each; beyond that a task would
    // wait behind another, so a new worker starts.
    if (m_idle >= m_queue.size()) {
        m_wake.notify_one();
        return;
    }
    if (m_threads >= m_max_threads) return;
    ++m_threads;
    lock.unlock();
    try {
        std::thread([this] { worker_loop(); }).detach();
    } catch (const std::system_error&) {
        lock.lock();
        --m_threads;
        // Without a new thread the task waits for the next free worker; with
        // no worker at all it runs here rather than never.
        if (m_threads == 0) {
            auto queued = std::move(m_queue.back());
            m_queue.pop_back();
            lock.unlock();
            queued();
        }
    }
}

void TaskPool::worker_loop() {
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_queue.empty()) {
            ++m_idle;
            bool woke = m_wake.wait_for(lock, IDLE_WORKER_LIFETIME, [this] { return !m_queue.empty(); });
            --m_idle;
            if (!woke) {
                --m_threads;
                return;
            }
        }
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[task] a task ended with an exception: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "[task] a task ended with an exception\n");
        }
        lock.lock();
    }
}

}  // namespace quelm
