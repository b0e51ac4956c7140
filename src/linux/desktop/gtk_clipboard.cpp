// One file on the CLIPBOARD selection, offered the way file managers paste
// files: a URI list, GNOME's copied-files form, and the path as text. The
// data lives as long as this process owns the selection. A Wayland
// compositor hands the selection only to the client with the keyboard focus
// and refuses it silently otherwise, so that is checked first.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/format_text.h"
#include "linux/desktop/gtk_clipboard.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

enum Target : guint { URI_LIST, GNOME_COPIED_FILES, UTF8_TEXT };

struct ClipboardFile {
    std::string uri;
    std::string path_text;
};

void provide(GtkClipboard*, GtkSelectionData* selection, guint target, gpointer user) {
    auto* file = static_cast<ClipboardFile*>(user);
    std::string data;
    switch (target) {
    case URI_LIST: data = file->uri + "\r\n"; break;
    case GNOME_COPIED_FILES: data = "copy\n" + file->uri; break;
    case UTF8_TEXT: data = file->path_text; break;
    default: return;
    }
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(data.data()), static_cast<gint>(data.size()));
}

void release(GtkClipboard*, gpointer user) { linux_shell::CallbackData<ClipboardFile>::destroy(user); }

bool has_focused_window() {
    bool focused = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (gtk_window_is_active(GTK_WINDOW(item->data))) focused = true;
    g_list_free(toplevels);
    return focused;
}

// Why the display would not let this process take the selection; empty
// when it will.
std::string why_selection_refused(GdkDisplay* display) {
    // GTK sets the selection through the seat's data device: without a seat
    // there is nothing to set it with.
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (!seat || !gdk_seat_get_keyboard(seat)) return "the display has no keyboard seat";
    if (GDK_IS_WAYLAND_DISPLAY(display) && !has_focused_window())
        return "the compositor gives the clipboard only to the window with the keyboard focus, and no window of "
               "this client has it";
    return {};
}

class GtkClipboardPort final : public ClipboardPort {
public:
    Status set_file(const std::filesystem::path& path) override {
        linux_shell::GErrorPtr error;
        linux_shell::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, linux_shell::out_param(error)));
        if (!uri)
            return std::unexpected(
                format_text("클립보드 메모리 준비 실패: {}", error ? linux_shell::error_message(error) : "invalid path"));
        auto file = std::make_unique<ClipboardFile>();
        file->uri = uri.get();
        file->path_text = linux_shell::take_string(g_filename_display_name(path.c_str()));

        GdkDisplay* display = gdk_display_get_default();
        GtkClipboard* clipboard = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
        if (!clipboard) return std::unexpected(std::string("클립보드 열기 실패: no display"));
        // Nothing is offered where the selection would be refused, so the
        // user's clipboard stays as it was.
        if (std::string refused = why_selection_refused(display); !refused.empty())
            return std::unexpected(format_text("클립보드 열기 실패: {}", refused));

        static const GtkTargetEntry targets[] = {
            {const_cast<gchar*>("text/uri-list"), 0, URI_LIST},
            {const_cast<gchar*>("x-special/gnome-copied-files"), 0, GNOME_COPIED_FILES},
            {const_cast<gchar*>("UTF8_STRING"), 0, UTF8_TEXT},
        };
        // On success the clipboard owns the data and frees it when another
        // owner takes over; on failure the callbacks are never called.
        if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), provide, release, file.get()))
            return std::unexpected(std::string("클립보드 파일 등록 실패: the CLIPBOARD selection could not be taken"));
        file.release();
        return ok();
    }
};

}  // namespace

std::unique_ptr<ClipboardPort> make_gtk_clipboard() { return std::make_unique<GtkClipboardPort>(); }

}  // namespace quelm::linux_shell
