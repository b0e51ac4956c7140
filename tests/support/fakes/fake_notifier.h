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
// notifier keeps only weak references to click through.
class FakeNotifier : public Notifier {
public:
    struct Shown {
        ToastRequest request;  // toast.on_activated moved into the shown toast
        std::weak_ptr<std::function<void(const std::string&)>> handler;
        std::weak_ptr<int> alive;  // expires when the client releases the toast
    };

    Result<std::unique_ptr<ShownToast>> show(ToastRequest request) override {
        if (log) log->add("show");
        if (failure) return std::unexpected(*failure);
        auto toast = std::make_unique<Toast>();
        auto& on_activated = request.toast.on_activated;
        if (on_activated)
            toast->handler = std::make_shared<std::function<void(const std::string&)>>(std::move(on_activated));
        on_activated = nullptr;
        shown.push_back({std::move(request), toast->handler, toast->alive});
        return toast;
    }

    // Clicks the i-th shown toast; false when it has no live handler.
    bool click(std::size_t i, const std::string& token = {}) {
        auto handler = shown.at(i).handler.lock();
        if (!handler) return false;
        (*handler)(token);
        return true;
    }

    std::optional<std::string> failure;
    CallLog* log = nullptr;
    std::vector<Shown> shown;

private:
    struct Toast : ShownToast {
        std::shared_ptr<std::function<void(const std::string&)>> handler;
        std::shared_ptr<int> alive = std::make_shared<int>(0);
    };
};

}  // namespace quelm::testing
