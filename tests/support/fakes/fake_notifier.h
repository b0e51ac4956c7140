#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/notifier.h"
#include "support/fakes/call_log.h"

namespace quelm::testing {

// A shown toast owns its click handler, as the real adapter's does; the
// notifier keeps only weak references to click through. The desktop answers
// at once, or, with hold_answers, when the test calls answer().
class FakeNotifier : public Notifier {
public:
    struct Shown {
        ToastRequest request;  // toast.on_activated moved into the shown toast
        std::weak_ptr<std::function<void(const std::string&)>> handler;
        std::weak_ptr<int> alive;  // expires when the client releases the toast
    };

    void show(ToastRequest request, ShowToastDone done) override {
        if (log) log->add("show");
        m_pending.push_back({std::move(request), std::move(done), failure});
        if (!hold_answers) answer_all();
    }

    // Answers the oldest show still waiting; false when none waits.
    bool answer() {
        if (m_pending.empty()) return false;
        Pending pending = std::move(m_pending.front());
        m_pending.erase(m_pending.begin());
        if (pending.failure) {
            pending.done(std::unexpected(*pending.failure));
            return true;
        }
        auto toast = std::make_unique<Toast>();
        auto& on_activated = pending.request.toast.on_activated;
        if (on_activated)
            toast->handler = std::make_shared<std::function<void(const std::string&)>>(std::move(on_activated));
        on_activated = nullptr;
        shown.push_back({std::move(pending.request), toast->handler, toast->alive});
        pending.done(std::move(toast));
        return true;
    }
    void answer_all() {
        while (answer()) {}
    }
    std::size_t waiting() const { return m_pending.size(); }

    // Clicks the i-th shown toast; false when it has no live handler.
    bool click(std::size_t i, const std::string& token = {}) {
        auto handler = shown.at(i).handler.lock();
        if (!handler) return false;
        (*handler)(token);
        return true;
    }

    // The answer of the shows from now on: this failure's text.
    std::optional<std::string> failure;
    bool hold_answers = false;
    CallLog* log = nullptr;
    std::vector<Shown> shown;

private:
    struct Toast : ShownToast {
        std::shared_ptr<std::function<void(const std::string&)>> handler;
        std::shared_ptr<int> alive = std::make_shared<int>(0);
    };
    struct Pending {
        ToastRequest request;
        ShowToastDone done;
        std::optional<std::string> failure;
    };
    std::vector<Pending> m_pending;
};

}  // namespace quelm::testing
