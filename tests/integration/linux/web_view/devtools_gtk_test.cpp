/*
 * Integration tests of show_devtools, hide_devtools and devtools_visible on a real WebKit web view
 * inside a GTK test window, and of toggle_devtools driving them through a FakeWindow that forwards
 * its three developer-tool calls. Each fixture test loads a one-line page first. Visibility is
 * checked through devtools_visible and by counting visible toplevel windows, since opening the
 * inspector must add one.
 */
#include "linux/web_view/devtools_gtk.h"

#include <gtest/gtest.h>

#include "integration/linux/gtk_test_window.h"
#include "integration/linux/peer_process.h"
#include "shell/tray_commands.h"
#include "support/fakes/fake_window.h"

namespace quelm {
namespace {

using linux_shell::devtools_visible;
using linux_shell::hide_devtools;
using linux_shell::show_devtools;
using namespace std::chrono_literals;

// A window whose developer tools are the real web view's.
class DevtoolsWindow : public testing::FakeWindow {
public:
    explicit DevtoolsWindow(WebKitWebView* view) : m_view(view) {}
    Result<bool> dev_tools_visible() override { return devtools_visible(m_view); }
    Status show_dev_tools() override { return show_devtools(m_view); }
    Status hide_dev_tools() override { return hide_devtools(m_view); }

private:
    WebKitWebView* m_view;
};

class Devtools : public ::testing::Test {
protected:
    void SetUp() override {
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        webkit_web_view_load_html(view, "<p>page</p>", "about:blank");
        // Waits up to 10 s for the load to finish; the result is not checked here.
        testing::iterate_until([&] { return !webkit_web_view_is_loading(view); }, 10s);
    }

    int toplevel_count() {
        GList* toplevels = gtk_window_list_toplevels();
        // Only visible toplevels count toward the total.
        int count = 0;
        for (GList* l = toplevels; l; l = l->next)
            if (gtk_widget_get_visible(GTK_WIDGET(l->data))) ++count;
        // g_list_free frees the list, not the windows in it.
        g_list_free(toplevels);
        return count;
    }

    // An error from devtools_visible counts as not visible.
    bool visible() { return devtools_visible(view).value_or(false); }

    testing::TestWindow window{400, 300};
    WebKitWebView* view = nullptr;
};

TEST_F(Devtools, ToggleOpensTheInspectorWindowAndTwoTogglesCloseItAgain) {
    // The inspector opens only with developer extras enabled, as the next test shows.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    DevtoolsWindow port(view);
    int before = toplevel_count();
    ASSERT_FALSE(visible());

    toggle_devtools(port);
    // Both conditions must hold together; opening the inspector can take many iterations, hence
    // the 20 s.
    ASSERT_TRUE(testing::iterate_until([&] { return visible() && toplevel_count() > before; }, 20s));

    toggle_devtools(port);
    EXPECT_TRUE(testing::iterate_until([&] { return !visible() && toplevel_count() == before; }, 20s));
}

TEST_F(Devtools, WithoutDeveloperExtrasShowSaysWhyAndNothingOpens) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), FALSE);
    auto status = show_devtools(view);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("enable-developer-extras"), std::string::npos);
    // Gives an asynchronous opening 300 ms to show before checking that nothing opened.
    testing::iterate_for(300ms);
    EXPECT_FALSE(visible());
    EXPECT_TRUE(hide_devtools(view));  // closing closed tools is fine
}

TEST(DevtoolsWithoutView, FailsInsteadOfCrashing) {
    EXPECT_FALSE(devtools_visible(nullptr));
    EXPECT_FALSE(show_devtools(nullptr));
    EXPECT_FALSE(hide_devtools(nullptr));
}

}  // namespace
}  // namespace quelm
