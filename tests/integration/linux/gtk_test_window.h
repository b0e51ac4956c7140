#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace quelm::testing {

// GTK on the test display; false (and a test failure) without one.
bool ensure_gtk();

// A mapped toplevel of the given size, destroyed with the object.
class TestWindow {
public:
    TestWindow(int width = 200, int height = 120);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    GtkWindow* get() const { return m_window; }
    unsigned long xid() const;
    // Flushes the window's requests to the X server, so that another client sees them.
    void sync() const;

private:
    GtkWindow* m_window = nullptr;
};

// Runs a program to its end (bounded) and gives its standard output.
std::string run_tool(const std::vector<std::string>& argv);

// The first image of _NET_WM_ICON as xprop reads it: width, height, then ARGB pixels.
std::vector<std::uint32_t> read_net_wm_icon(const TestWindow& window);

}  // namespace quelm::testing
