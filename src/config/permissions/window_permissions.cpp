#include "config/permissions/acl_manifest.h"

namespace quelm {

// The shell's window commands: reading a window's state, changing it and
// acting on it. The default set grants reading only, plus the maximise toggle
// of the title bar's double click.
AclManifest make_core_window_manifest() {
    return make_paired_manifest(
        {"available-monitors", "center", "close", "create", "current-monitor", "cursor-position", "destroy",
         "get-all-windows", "hide", "inner-position", "inner-size", "internal-toggle-maximize",
         "is-always-on-top", "is-closable", "is-decorated", "is-enabled", "is-focused", "is-fullscreen",
         "is-maximizable", "is-maximized", "is-minimizable", "is-minimized", "is-resizable", "is-visible",
         "maximize", "minimize", "monitor-from-point", "outer-position", "outer-size", "primary-monitor",
         "request-user-attention", "scale-factor", "set-always-on-bottom", "set-always-on-top",
         "set-background-color", "set-badge-count", "set-badge-label", "set-closable", "set-content-protected",
         "set-cursor-grab", "set-cursor-icon", "set-cursor-position", "set-cursor-visible", "set-decorations",
         "set-effects", "set-enabled", "set-focus", "set-focusable", "set-fullscreen", "set-icon",
         "set-ignore-cursor-events", "set-max-size", "set-maximizable", "set-min-size", "set-minimizable",
         "set-overlay-icon", "set-position", "set-progress-bar", "set-resizable", "set-shadow",
         "set-simple-fullscreen", "set-size", "set-size-constraints", "set-skip-taskbar", "set-theme",
         "set-title", "set-title-bar-style", "set-visible-on-all-workspaces", "show", "start-dragging",
         "start-resize-dragging", "theme", "title", "toggle-maximize", "unmaximize", "unminimize"},
        {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
         "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
         "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
         "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
         "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
         "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
         "allow-is-always-on-top", "allow-internal-toggle-maximize"});
}

}  // namespace quelm
