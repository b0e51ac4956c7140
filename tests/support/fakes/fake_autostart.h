/*
 * Keeps the autostart state in memory: enable stores the launch arguments, disable clears them,
 * and is_enabled reports whether any are stored. Both changes first ask next_failure, so a test
 * sets throw_next or fail_with before the call it wants to break.
 */
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ports/autostart.h"

namespace quelm::testing {

// Autostart kept in memory; a test may make the next change fail or throw.
class FakeAutostart : public Autostart {
public:
    Status enable(const std::vector<std::string>& launch_args) override {
        // A refused change leaves enabled_with as it was.
        if (auto refused = next_failure()) return *refused;
        enabled_with = launch_args;
        return {};
    }
    Status disable() override {
        if (auto refused = next_failure()) return *refused;
        enabled_with.reset();
        return {};
    }
    bool is_enabled() override { return enabled_with.has_value(); }

    std::optional<std::vector<std::string>> enabled_with;
    std::optional<std::string> fail_with;
    bool throw_next = false;

private:
    std::optional<Status> next_failure() {
        // Neither flag is cleared here, so every later change also throws or fails until the test
        // resets it.
        if (throw_next) throw std::runtime_error("autostart folder vanished");
        if (fail_with) return std::unexpected(*fail_with);
        return std::nullopt;
    }
};

}  // namespace quelm::testing
