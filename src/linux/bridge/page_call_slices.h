#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "shell/page_call_batch.h"

namespace quelm::linux_shell {

// A page's calls, run a slice at a time: a burst of hundreds of thousands of
// calls would otherwise hold the event loop for seconds in one turn. The
// first slice runs at once, so its answers can go in the reply to the
// batch's message; the rest follows from an idle source, one slice a turn,
// with input, redraws and the other work of the loop in between. Calls run
// in the order they arrived, also across batches: a batch that comes while
// an earlier one still has calls waiting runs after them. Main thread only.
class PageCallSlices {
public:
    using RunCall = std::function<void(const BatchedCall&)>;

    // About 8 ms of the loop's time for calls of the cheapest kind.
    static constexpr std::size_t CALLS_PER_SLICE = 1000;
    // Below GTK's redraws and resizes, so a page that keeps calling is still
    // painted; events and answers (default priority) go first too.
    static constexpr int CONTINUE_PRIORITY = G_PRIORITY_DEFAULT_IDLE;

    explicit PageCallSlices(std::size_t calls_per_slice = CALLS_PER_SLICE);
    // The calls still waiting are dropped: their page is gone.
    ~PageCallSlices();
    PageCallSlices(const PageCallSlices&) = delete;
    PageCallSlices& operator=(const PageCallSlices&) = delete;

    // Reads the batch's calls (see read_call_batch) and runs the next slice
    // of those waiting before returning; `run_call` runs each of this
    // batch's calls once. A call may destroy this object.
    void run(std::string batch_text, RunCall run_call);

private:
    struct Batch {
        std::string text;
        std::vector<BatchedCall> calls;  // views into `text`
        std::size_t next = 0;
        RunCall run_call;
    };
    // Lives as long as a slice that runs needs it, even when a call destroys
    // the PageCallSlices that owns it.
    struct State {
        std::size_t calls_per_slice;
        std::deque<std::unique_ptr<Batch>> waiting;
        guint continue_source = 0;
        bool running = false;
        bool gone = false;
    };

    static void run_slice(const std::shared_ptr<State>& state);
    static gboolean on_continue(gpointer data);

    std::shared_ptr<State> m_state;
};

}  // namespace quelm::linux_shell
