/*
 * Integration tests of the StatusNotifierItem tray made by build_sni_tray, checked against a
 * Python watcher peer that reports what it sees as JSON events and acts on commands sent to it.
 * The fixture builds the tray from fixed options whose click and menu callbacks append to its
 * vectors, and tests read these after pumping the main loop. Because wait_for drops the lines it
 * skips, each test waits for the watcher's events in the order the watcher prints them. The last
 * two tests also follow the process-wide tray_item_reachable state and its waiters across watchers
 * that start, gain a host and leave.
 */
#include "linux/tray/sni_tray.h"

#include <gtest/gtest.h>

#include "integration/linux/peer_process.h"

namespace quelm {
namespace {

using linux_shell::build_sni_tray;
using linux_shell::tray_item_reachable;
using linux_shell::when_tray_item_reachable;
using testing::peer_script;
using testing::PeerProcess;
using namespace std::chrono_literals;

std::unique_ptr<PeerProcess> start_watcher(std::vector<std::string> options = {}) {
    // Extra options, such as --no-host, are appended after the script path.
    std::vector<std::string> argv = {"/usr/bin/python3", peer_script("tray_watcher.py")};
    argv.insert(argv.end(), options.begin(), options.end());
    auto watcher = std::make_unique<PeerProcess>(argv);
    // A missing ready only records a failure; the watcher is still returned, and the test's later
    // waits fail.
    if (!watcher->wait_for("ready")) ADD_FAILURE() << "the watcher stand-in did not start";
    return watcher;
}

class SniTrayTest : public ::testing::Test {
protected:
    TrayIconOptions options() {
        TrayIconOptions options;
        options.id = "main-tray";
        options.tooltip = "quelm";
        // 2 x 2: red, green / blue, half-transparent white.
        options.icon = {2, 2, {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}};
        // Each entry is id, label, then the value the layout reports as enabled and the value that
        // marks a separator, as the first test checks.
        options.menu = {{"version", "quelm 1.8.25", false, false},
                     {"", "", true, true},
                     {"open", "열기", true, false},
                     {"settings", "설정", true, false},
                     {"quit", "종료하기", true, false}};
        options.on_click = [this](const TrayClickEvent& event) { clicks.push_back(event); };
        options.on_menu = [this](const std::string& id) { menu_ids.push_back(id); };
        return options;
    }

    std::shared_ptr<TrayPort> build() {
        auto tray = build_sni_tray(options());
        // On error the message is recorded and nullptr returned, so callers assert on the result.
        if (!tray) ADD_FAILURE() << tray.error();
        return tray ? *tray : nullptr;
    }

    std::vector<TrayClickEvent> clicks;
    std::vector<std::string> menu_ids;
};

TEST_F(SniTrayTest, TheHostSeesTheItemsPropertiesIconAndMenu) {
    auto watcher = start_watcher();
    auto tray = build();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id(), "main-tray");

    // registered, properties and layout are awaited in this order, because each wait_for discards
    // the lines before the one it finds.
    auto registered = watcher->wait_for("registered");
    ASSERT_TRUE(registered);
    EXPECT_TRUE((*registered)["service"].get<std::string>().starts_with("org.kde.StatusNotifierItem-"));

    auto props = watcher->wait_for("properties");
    ASSERT_TRUE(props);
    EXPECT_EQ((*props)["Id"], "main-tray");
    EXPECT_EQ((*props)["Category"], "ApplicationStatus");
    EXPECT_EQ((*props)["Title"], "quelm");
    EXPECT_EQ((*props)["Status"], "Active");
    EXPECT_EQ((*props)["ToolTipTitle"], "quelm");
    EXPECT_EQ((*props)["ItemIsMenu"], false);
    EXPECT_EQ((*props)["Menu"], "/MenuBar");
    ASSERT_EQ((*props)["IconPixmap"].size(), 1u);
    // Pixels come back as ARGB: the first RGBA pixel FF 00 00 FF becomes ffff0000, and the last,
    // FF FF FF 80, becomes 80ffffff.
    auto icon = (*props)["IconPixmap"][0];
    EXPECT_EQ(icon["width"], 2);
    EXPECT_EQ(icon["height"], 2);
    // Two by two pixels of four bytes each.
    EXPECT_EQ(icon["bytes"], 16);
    EXPECT_EQ(icon["first_argb"], "ffff0000");   // red: alpha first, big-endian
    EXPECT_EQ(icon["corner_argb"], "80ffffff");  // the half-transparent white

    auto layout = watcher->wait_for("layout");
    ASSERT_TRUE(layout);
    auto items = (*layout)["items"];
    // Five entries, because the separator is an item of its own.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]["label"], "quelm 1.8.25");
    EXPECT_EQ(items[0]["enabled"], false);
    EXPECT_EQ(items[1]["type"], "separator");
    EXPECT_EQ(items[2]["label"], "열기");
    EXPECT_EQ(items[3]["label"], "설정");
    EXPECT_EQ(items[4]["label"], "종료하기");
    for (int i : {2, 3, 4}) EXPECT_EQ(items[i]["enabled"], true);
}

TEST_F(SniTrayTest, HostActivationsBecomeClicksOfTheRightButton) {
    auto watcher = start_watcher();
    auto tray = build();
    // Waiting for the layout makes sure the watcher knows the whole item before any command goes
    // out.
    ASSERT_TRUE(watcher->wait_for("layout"));

    // Each command waits for the watcher's "called", so the calls reach the tray in order;
    // activate, secondary and context map to left, middle and right.
    watcher->send("activate 10 20");
    ASSERT_TRUE(watcher->wait_for("called"));
    watcher->send("secondary 10 20");
    ASSERT_TRUE(watcher->wait_for("called"));
    watcher->send("context 10 20");
    ASSERT_TRUE(watcher->wait_for("called"));
    // The token command produces no click, so five commands yield four clicks.
    watcher->send("token launcher-token-1");
    ASSERT_TRUE(watcher->wait_for("called"));
    watcher->send("activate 0 0");
    ASSERT_TRUE(watcher->wait_for("called"));
    // The callbacks run on the main loop, so the test pumps it until all four have arrived.
    ASSERT_TRUE(testing::iterate_until([&] { return clicks.size() == 4; }));

    EXPECT_EQ(clicks[0].button, TrayMouseButton::Left);
    EXPECT_EQ(clicks[1].button, TrayMouseButton::Middle);
    EXPECT_EQ(clicks[2].button, TrayMouseButton::Right);
    EXPECT_EQ(clicks[3].button, TrayMouseButton::Left);
    for (const auto& click : clicks) {
        EXPECT_EQ(click.kind, TrayEventKind::Click);
        EXPECT_EQ(click.state, TrayButtonState::Up);
    }
    EXPECT_EQ(clicks[0].activation_token, "");
    // A token from the host goes with the next click only.
    EXPECT_EQ(clicks[3].activation_token, "launcher-token-1");
}

TEST_F(SniTrayTest, MenuClicksReachTheMenuHandlerWithTheItemsId) {
    auto watcher = start_watcher();
    auto tray = build();
    auto layout = watcher->wait_for("layout");
    ASSERT_TRUE(layout);

    // Items are clicked by label, or by the numeric id from the layout, as for the disabled first
    // item.
    watcher->send("click 설정");
    ASSERT_TRUE(watcher->wait_for("clicked"));
    // The disabled version line does nothing even when a host sends a click.
    watcher->send("click-id " + std::to_string((*layout)["items"][0]["id"].get<int>()));
    ASSERT_TRUE(watcher->wait_for("clicked"));
    watcher->send("click 종료하기");
    ASSERT_TRUE(watcher->wait_for("clicked"));
    watcher->send("click 열기");
    ASSERT_TRUE(watcher->wait_for("clicked"));

    // Once three ids have arrived, another 100 ms gives a late id from the disabled item time to
    // arrive and fail the comparison.
    ASSERT_TRUE(testing::iterate_until([&] { return menu_ids.size() >= 3; }));
    testing::iterate_for(100ms);
    EXPECT_EQ(menu_ids, (std::vector<std::string>{"settings", "quit", "open"}));
    // Menu clicks must not also be reported as tray clicks.
    EXPECT_TRUE(clicks.empty());
}

TEST_F(SniTrayTest, ANewIconIsAnnouncedAndServed) {
    auto watcher = start_watcher();
    auto tray = build();
    ASSERT_TRUE(watcher->wait_for("layout"));

    // Three RGBA pixels in 12 bytes; the first, 1 2 3 4, is expected back as ARGB 04010203.
    RgbaImage bigger{3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    ASSERT_TRUE(tray->set_icon(bigger));
    auto announced = watcher->wait_for("new-icon");
    ASSERT_TRUE(announced);
    auto icon = (*announced)["IconPixmap"][0];
    EXPECT_EQ(icon["width"], 3);
    EXPECT_EQ(icon["height"], 1);
    EXPECT_EQ(icon["first_argb"], "04010203");
}

TEST_F(SniTrayTest, RegistersAgainWhenTheWatcherRestartsOrComesLate) {
    auto tray = build();  // no watcher yet
    ASSERT_TRUE(tray);
    // With no watcher running, 100 ms of the loop must not make the item reachable.
    testing::iterate_for(100ms);
    EXPECT_FALSE(tray_item_reachable());

    auto late = start_watcher();
    ASSERT_TRUE(late->wait_for("registered"));
    ASSERT_TRUE(late->wait_for("properties"));
    // The first watcher quits before the second starts, so the second's registered event can only
    // come from the tray registering again.
    late->stop();

    auto restarted = start_watcher();
    auto again = restarted->wait_for("registered");
    ASSERT_TRUE(again);
    auto props = restarted->wait_for("properties");
    ASSERT_TRUE(props);
    EXPECT_EQ((*props)["Id"], "main-tray");
}

// Reachable means: registered with a watcher that has a host, as the
// watcher's answers and signals tell.
TEST_F(SniTrayTest, KnowsWhetherAHostShowsTheItemAndTellsThoseWhoWait) {
    auto tray = build();
    ASSERT_TRUE(tray);
    // woken counts calls to the 60-second waiters; expired belongs to a zero-second waiter and
    // must stay 0 throughout.
    int woken = 0, expired = 0;
    when_tray_item_reachable(60s, [&] { ++woken; });
    when_tray_item_reachable(0s, [&] { ++expired; });
    testing::iterate_for(100ms);
    EXPECT_FALSE(tray_item_reachable());

    {
        // This watcher has no host until it is sent the host command, and it is stopped when the
        // block ends.
        auto without_host = start_watcher({"--no-host"});
        ASSERT_TRUE(without_host->wait_for("properties"));
        testing::iterate_for(200ms);
        EXPECT_FALSE(tray_item_reachable()) << "a watcher without a host shows nothing";
        EXPECT_EQ(woken, 0);

        // The panel's host comes up later.
        without_host->send("host");
        // Only now does the item count as reachable, and the pending waiter fires once.
        ASSERT_TRUE(without_host->wait_for("host-registered"));
        EXPECT_TRUE(testing::iterate_until([] { return tray_item_reachable(); }));
        EXPECT_EQ(woken, 1);
        EXPECT_EQ(expired, 0) << "a waiter past its grace period is dropped";
    }
    EXPECT_TRUE(testing::iterate_until([] { return !tray_item_reachable(); })) << "the watcher left";

    // A new waiter is added before a watcher with a host appears; woken then reaching 2 shows the
    // first waiter was not called again.
    when_tray_item_reachable(60s, [&] { ++woken; });
    auto watcher = start_watcher();
    EXPECT_TRUE(testing::iterate_until([] { return tray_item_reachable(); }));
    EXPECT_EQ(woken, 2);
    // The next check runs without pumping the loop, so resetting the tray must clear reachability
    // at once.
    tray.reset();
    EXPECT_FALSE(tray_item_reachable()) << "no icon, nothing shown";
}

}  // namespace
}  // namespace quelm
