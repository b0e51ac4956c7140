/*
 * Tests the window and tray handlers against FakeApp. A close request hides the window and vetoes
 * the close for any window. A left-button release on the tray, the "open" menu item and a second
 * instance all bring "main" forward with show, unminimize and focus, in that order. "settings"
 * broadcasts "tray-clicked". "quit" and request_quit broadcast "presence-clear-requested" first
 * and ask for exit code 0 only after a delay. The fixture puts FakeWindow "main" into
 * FakeApp.windows, where the handlers find it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "shell/second_instance.h"
#include "shell/window_handlers.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_window.h"

namespace quelm {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

struct Fixture {
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>("main");
    Fixture() { app->windows["main"] = main; }
};

// The exact calls, in order, that bringing main forward is expected to make.
const std::vector<std::string> FORWARD = {"show", "unminimize", "focus"};

TEST(WindowHandlers, CloseRequestHidesAndVetoesForEveryWindow) {
    for (const char* label : {"main", "settings", "window-1"}) {
        Fixture f;
        auto window = std::make_shared<FakeWindow>(label);
        bool vetoed = false;
        handle_window_event(*f.app, {.kind = WindowEventKind::CloseRequested,
                                     .window = window,
                                     .veto_close = [&] { vetoed = true; }});
        EXPECT_EQ(window->calls, std::vector<std::string>{"hide"}) << label;
        EXPECT_TRUE(vetoed) << label;
    }
    Fixture f;
    bool vetoed = false;
    // Events other than close requests touch no window and never call veto_close.
    handle_window_event(*f.app, {.kind = WindowEventKind::Other, .window = f.main, .veto_close = [&] { vetoed = true; }});
    EXPECT_TRUE(f.main->calls.empty());
    EXPECT_FALSE(vetoed);
}

TEST(WindowHandlers, OnlyALeftButtonReleaseBringsMainForward) {
    struct Case {
        TrayEventKind kind;
        TrayMouseButton button;
        TrayButtonState state;
        bool forward;
    };
    const Case cases[] = {
        {TrayEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up, true},
        {TrayEventKind::Click, TrayMouseButton::Left, TrayButtonState::Down, false},
        {TrayEventKind::Click, TrayMouseButton::Right, TrayButtonState::Up, false},
        {TrayEventKind::Click, TrayMouseButton::Middle, TrayButtonState::Up, false},
        {TrayEventKind::DoubleClick, TrayMouseButton::Left, TrayButtonState::Up, false},
        {TrayEventKind::Enter, TrayMouseButton::Left, TrayButtonState::Up, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The activation token must reach the focus call, which the fake keeps as last_token.
        handle_tray_click(*f.app, {.kind = c.kind, .button = c.button, .state = c.state, .activation_token = "tok"});
        EXPECT_EQ(f.main->calls, c.forward ? FORWARD : std::vector<std::string>{});
        if (c.forward) {
            EXPECT_EQ(f.main->last_token, "tok");
        }
    }
}

TEST(WindowHandlers, FailedWindowStepsDoNotStopTheOthers) {
    Fixture f;
    // Every window step fails, yet all three are still tried in order.
    f.main->fail_all = true;
    handle_tray_menu(f.app, "open");
    EXPECT_EQ(f.main->calls, FORWARD);
}

TEST(WindowHandlers, TrayMenuItems) {
    Fixture open;
    handle_tray_menu(open.app, "open");
    EXPECT_EQ(open.main->calls, FORWARD);
    EXPECT_TRUE(open.app->events().empty());

    Fixture settings;
    settings.app->windows.clear();  // the event goes out even without a window
    handle_tray_menu(settings.app, "settings");
    ASSERT_EQ(settings.app->events().size(), 1u);
    EXPECT_EQ(settings.app->events()[0].name, "tray-clicked");
    EXPECT_EQ(settings.app->events()[0].payload, "settings");

    // Menu ids match exactly: case differences, a trailing blank or an empty id do nothing.
    for (const char* other : {"version", "Open", "QUIT", "", "settings "}) {
        Fixture f;
        handle_tray_menu(f.app, other);
        EXPECT_TRUE(f.main->calls.empty()) << other;
        EXPECT_TRUE(f.app->events().empty()) << other;
    }
}

TEST(WindowHandlers, QuitAsksThePageThenExitsAfterTheDelay) {
    // The tray's item and the desktop's own "Quit" share one handshake.
    const std::pair<const char*, std::function<void(const AppHandlePtr&, std::chrono::milliseconds)>> ways[] = {
        {"tray menu", [](const AppHandlePtr& app, std::chrono::milliseconds delay) {
             handle_tray_menu(app, "quit", delay);
         }},
        {"request_quit", [](const AppHandlePtr& app, std::chrono::milliseconds delay) { request_quit(app, delay); }},
    };
    for (const auto& [way, quit] : ways) {
        Fixture f;
        quit(f.app, std::chrono::milliseconds(50));
        ASSERT_EQ(f.app->events().size(), 1u) << way;
        EXPECT_EQ(f.app->events()[0].name, "presence-clear-requested") << way;
        EXPECT_TRUE(f.app->events()[0].payload.is_null()) << way;
        // The exit comes later without any further call from the test, so the loop polls every 10
        // ms for about 2 s at most.
        EXPECT_TRUE(f.app->exit_requests().empty()) << way << ": the page gets its time first";
        for (int i = 0; i < 200 && f.app->exit_requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(f.app->exit_requests(), std::vector<int>{0}) << way;
    }
}

TEST(WindowHandlers, SecondInstanceBringsMainForwardAndIgnoresItsArguments) {
    Fixture f;
    // Arguments and working directory are expected to change nothing: main comes forward and no
    // event is sent.
    handle_second_instance(*f.app, {"quelm", "quelm://project/abc"}, "/tmp");
    EXPECT_EQ(f.main->calls, FORWARD);
    EXPECT_TRUE(f.app->events().empty());

    Fixture none;
    none.app->windows.clear();
    // With no main window the handler must simply return, so the test only needs it not to throw.
    handle_second_instance(*none.app, {"quelm"}, "/");  // nothing to bring forward, nothing fails
}

}  // namespace
}  // namespace quelm
