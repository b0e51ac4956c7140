#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/rgba_image.h"
#include "base/status.h"

namespace quelm {

struct TrayMenuItem {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;
};

enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayClickEvent {
    TrayEventKind kind = TrayEventKind::Click;
    TrayMouseButton button = TrayMouseButton::Left;
    TrayButtonState state = TrayButtonState::Up;
    std::string activation_token;  // may be empty
};

struct TrayIconOptions {
    std::string id;
    std::string tooltip;
    RgbaImage icon;
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu;        // main thread
    std::function<void(const TrayClickEvent& event)> on_click;       // main thread
};

// A tray icon that the application keeps under its id. Main thread only.
class TrayPort {
public:
    virtual ~TrayPort() = default;
    virtual std::string id() const = 0;
    virtual Status set_icon(const RgbaImage& image) = 0;
};

}  // namespace quelm
