/*
 * Implements the test window helpers: a real mapped GTK toplevel with its X11 id and a flush to
 * the X server, run_tool to run a program and collect its output, and read_net_wm_icon to read a
 * window's icon property through xprop. read_net_wm_icon calls sync first so that xprop, a
 * separate client, sees what GTK has sent.
 */
#include "integration/linux/gtk_test_window.h"

#include <gtest/gtest.h>

#include <sstream>

// Last: X11's macros (None, Bool, ...) clash with names in the headers above.
#include <gdk/gdkx.h>

#include "integration/linux/peer_process.h"

namespace quelm::testing {

bool ensure_gtk() {
    // A function-local static, so gtk_init_check runs once per process; later calls reuse the
    // result and add a failure each time there is no display.
    static bool ready = gtk_init_check(nullptr, nullptr);
    if (!ready) ADD_FAILURE() << "no display for GTK";
    return ready;
}

TestWindow::TestWindow(int width, int height) {
    ensure_gtk();
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // The object keeps a reference of its own, dropped in the destructor after gtk_widget_destroy.
    g_object_ref_sink(m_window);
    gtk_window_set_default_size(m_window, width, height);
    gtk_widget_show_all(GTK_WIDGET(m_window));
    // Waits up to 5 s for the window to be mapped; a window still unmapped after that is kept
    // without a failure.
    iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_window)); }, 5s);
}

TestWindow::~TestWindow() {
    gtk_widget_destroy(GTK_WIDGET(m_window));
    g_object_unref(m_window);
}

// Valid only under the X11 backend.
unsigned long TestWindow::xid() const { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(m_window))); }

void TestWindow::sync() const { gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(m_window))); }

std::string run_tool(const std::vector<std::string>& argv) {
    std::vector<const gchar*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!process) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << error->message;
        g_error_free(error);
        return {};
    }
    gchar* out = nullptr;
    // Waits for the process to end and collects its standard output as text.
    g_subprocess_communicate_utf8(process, nullptr, nullptr, &out, nullptr, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    g_object_unref(process);
    return text;
}

std::vector<std::uint32_t> read_net_wm_icon(const TestWindow& window) {
    window.sync();
    std::string out = run_tool({"xprop", "-id", std::to_string(window.xid()), "-notype", "-f", "_NET_WM_ICON", "32c",
                                "_NET_WM_ICON"});
    std::vector<std::uint32_t> values;
    auto equals = out.find('=');
    if (equals == std::string::npos) return values;
    std::istringstream in(out.substr(equals + 1));
    // Each comma-separated field is a decimal value; stoul skips the space after each comma.
    std::string field;
    while (std::getline(in, field, ',')) values.push_back(static_cast<std::uint32_t>(std::stoul(field)));
    // Keeps only the first image: width, height and width times height pixels, e.g. a 16 by 16
    // icon gives 2 + 256 = 258 values, dropping any later sizes.
    if (values.size() >= 2) values.resize(std::min<std::size_t>(values.size(), 2 + std::size_t{values[0]} * values[1]));
    return values;
}

}  // namespace quelm::testing
