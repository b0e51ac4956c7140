#pragma once

#include <optional>
#include <string>

#include "ports/tray_port.h"

namespace quelm::testing {

// A tray icon that remembers its picture; setting it can be made to fail.
class FakeTray : public TrayPort {
public:
    std::string id() const override { return "main-tray"; }
    Status set_icon(const RgbaImage& image) override {
        ++set_icon_calls;
        if (set_icon_error) return std::unexpected(*set_icon_error);
        icon = image;
        return {};
    }

    std::optional<RgbaImage> icon;
    int set_icon_calls = 0;
    std::optional<std::string> set_icon_error;
};

}  // namespace quelm::testing
