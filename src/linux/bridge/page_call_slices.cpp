#include "linux/bridge/page_call_slices.h"

#include <utility>

namespace quelm::linux_shell {

PageCallSlices::PageCallSlices(std::size_t calls_per_slice)
    : m_state(std::make_shared<State>(State{.calls_per_slice = calls_per_slice > 0 ? calls_per_slice : 1})) {}

PageCallSlices::~PageCallSlices() {
    if (m_state->continue_source) g_source_remove(m_state->continue_source);
    m_state->continue_source = 0;
    m_state->gone = true;
    // A slice that runs now lets the batches go when its call returns.
    if (!m_state->running) m_state->waiting.clear();
}

void PageCallSlices::run(std::string batch_text, RunCall run_call) {
    auto batch = std::make_unique<Batch>();
    batch->text = std::move(batch_text);
    batch->calls = read_call_batch(batch->text);
    batch->run_call = std::move(run_call);
    if (!batch->calls.empty()) m_state->waiting.push_back(std::move(batch));
    // From within a call (a nested loop), the slice that runs takes it.
    if (!m_state->running) run_slice(m_state);
}

void PageCallSlices::run_slice(const std::shared_ptr<State>& state) {
    auto held = state;  // a call may destroy the owner, and with it its reference
    held->running = true;
    std::size_t budget = held->calls_per_slice;
    while (budget > 0 && !held->gone && !held->waiting.empty()) {
        Batch& batch = *held->waiting.front();
        if (batch.next == batch.calls.size()) {
            held->waiting.pop_front();
            continue;
        }
        --budget;
        batch.run_call(batch.calls[batch.next++]);
    }
    while (!held->waiting.empty() && held->waiting.front()->next == held->waiting.front()->calls.size())
        held->waiting.pop_front();
    held->running = false;
    if (held->gone) {
        held->waiting.clear();
        return;
    }
    if (!held->waiting.empty() && !held->continue_source)
        held->continue_source = g_idle_add_full(CONTINUE_PRIORITY, on_continue, new std::weak_ptr<State>(held),
                                                [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

gboolean PageCallSlices::on_continue(gpointer data) {
    auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
    if (!state) return G_SOURCE_REMOVE;
    state->continue_source = 0;
    // In a nested loop of one of the calls: the slice that runs goes on.
    if (!state->running) run_slice(state);
    return G_SOURCE_REMOVE;
}

}  // namespace quelm::linux_shell
