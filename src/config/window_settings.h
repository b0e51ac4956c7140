#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quelm {

// A window's start URL: a path of the client's own pages ("/login"), or an
// absolute URL.
struct WindowUrl {
    enum class Kind { AppRelative, External };
    Kind kind = Kind::AppRelative;
    std::string text;

    bool is_app_relative() const { return kind == Kind::AppRelative; }
    bool operator==(const WindowUrl&) const = default;
};

struct Rgba8 {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
    bool operator==(const Rgba8&) const = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

// Either a flag or a margin to keep the window inside its monitor.
using PreventOverflow = std::variant<bool, LogicalSize>;

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Rgba8> color;
    bool operator==(const WindowEffects&) const = default;
};

// One window as the configuration defines it, each setting named by its
// configuration key, in declared order; the initialisers are the values the
// shell's reader gives an absent key.
struct WindowSettings {
    std::string label = "main";
    bool create = true;
    WindowUrl url{WindowUrl::Kind::AppRelative, "index.html"};
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> minWidth;
    std::optional<double> minHeight;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    std::optional<PreventOverflow> preventOverflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = "quelm shell";
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    std::optional<std::string> windowClassname;
    std::optional<Theme> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
    std::optional<LogicalPosition> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<WindowEffects> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<Rgba8> backgroundColor;
    std::optional<BackgroundThrottling> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::string> dataDirectory;
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;

    bool operator==(const WindowSettings&) const = default;
};

// What the shell's reader makes of an empty settings object.
WindowSettings reader_default_window_settings();

// The client's one window, "main".
WindowSettings main_window_settings();

// A rectangle of the desktop in logical pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// What the window manager's frame (title bar, borders) adds on each side.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// The window's size and limits on one monitor; sizes are the content's,
// without the frame.
struct WindowFit {
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Where the frame's top-left corner goes; absent: the desktop places it.
    std::optional<ScreenRect> frame;
    bool operator==(const WindowFit&) const = default;
};

// The settings' size and minimum where they fit the monitor's work area;
// where it is smaller, both shrink to what fits with the frame around them,
// so the title bar and every edge stay on the screen.
WindowFit fit_window_to_work_area(const WindowSettings& settings, ScreenRect work_area, FrameExtents frame);

// The frame moved as little as needed to lie inside the work area; one that
// is larger keeps its top-left corner (and so its title bar) inside.
ScreenRect move_frame_inside(ScreenRect frame, ScreenRect work_area);

}  // namespace quelm
