#include <memory>
#include <mutex>

#include "linux/glib_holders.h"
#include "linux/idle/session_idle_clock.h"
#include "linux/idle/xss_idle_clock.h"

// Last: X11's macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace quelm::linux_shell {

namespace {

// The X connection, shared with the queries under way on worker threads,
// which may outlive the clock.
class ScreenSaverConnection {
public:
    // Opened once, up front: a client without a display does not retry every
    // 30 seconds, and the connection is in place before the first question.
    ScreenSaverConnection() {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) return;
        int event_base = 0;
        int error_base = 0;
        if (XScreenSaverQueryExtension(m_display, &event_base, &error_base)) m_info = XScreenSaverAllocInfo();
    }

    ~ScreenSaverConnection() {
        if (m_info) XFree(m_info);
        if (m_display) XCloseDisplay(m_display);
    }

    ScreenSaverConnection(const ScreenSaverConnection&) = delete;
    ScreenSaverConnection& operator=(const ScreenSaverConnection&) = delete;

    bool usable() const { return m_info != nullptr; }

    std::optional<IdleTicks> query() {
        std::lock_guard lock(m_mutex);
        if (!m_info || !XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), m_info)) return std::nullopt;
        // The server says how long ago the last input was.
        return linux_shell::ticks_for_idle_ms(m_info->idle);
    }

private:
    std::mutex m_mutex;
    Display* m_display = nullptr;
    XScreenSaverInfo* m_info = nullptr;
};

// One query on a worker thread; the answer comes back to the asking thread's
// main context.
struct WorkerQuery {
    std::shared_ptr<ScreenSaverConnection> connection;
    IdleClock::Answer done;
    std::mutex mutex;  // hands the reading from the worker to the loop
    std::optional<IdleTicks> ticks;
};

void run_query(GTask* task, gpointer, gpointer task_data, GCancellable*) {
    auto* query = static_cast<WorkerQuery*>(task_data);
    std::optional<IdleTicks> ticks = query->connection->query();
    {
        std::lock_guard lock(query->mutex);
        query->ticks = ticks;
    }
    g_task_return_boolean(task, TRUE);
}

void deliver_answer(GObject*, GAsyncResult* result, gpointer) {
    auto* query = static_cast<WorkerQuery*>(g_task_get_task_data(G_TASK(result)));
    std::optional<IdleTicks> ticks;
    {
        std::lock_guard lock(query->mutex);
        ticks = query->ticks;
    }
    query->done(ticks);
}

class XssIdleClock final : public IdleClock {
public:
    XssIdleClock() : m_connection(std::make_shared<ScreenSaverConnection>()) {}

    std::optional<IdleTicks> query() override { return m_connection->query(); }

    // The X round trip waits on a worker, never on the event loop.
    void query_async(Answer done) override {
        if (!m_connection->usable()) return done(std::nullopt);
        GPtr<GTask> task = adopt(g_task_new(nullptr, nullptr, deliver_answer, nullptr));
        g_task_set_task_data(task.get(),
                             CallbackData<WorkerQuery>::make(m_connection, std::move(done)).release(),
                             CallbackData<WorkerQuery>::destroy);
        g_task_run_in_thread(task.get(), run_query);
    }

private:
    std::shared_ptr<ScreenSaverConnection> m_connection;
};

}  // namespace

std::unique_ptr<IdleClock> make_xss_idle_clock() { return std::make_unique<XssIdleClock>(); }

}  // namespace quelm::linux_shell
