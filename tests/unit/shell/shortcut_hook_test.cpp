/*
 * Tests the native shortcut path. shortcut_payload turns a key event (key down, own program in
 * front, key code, Alt, Ctrl) into an optional payload string. handle_shortcut_key sends that
 * payload as a "quelm-native-shortcut" event to the app held in an AppHandleCell, and returns
 * whether it takes the key. AppHandleCell keeps the first non-null handle it is given, and
 * start_shortcut_hook fills the process-wide APP_HANDLE.
 */
#include "shell/shortcut_hook.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

using testing::FakeApp;

// Builds the aggregate in field order {down, own, vk, alt, ctrl}; by default the key is pressed
// and this program is in front.
ShortcutKeyEvent key(std::uint32_t vk, bool alt, bool ctrl, bool down = true, bool own = true) {
    return {down, own, vk, alt, ctrl};
}

struct DecisionCase {
    std::string name;
    ShortcutKeyEvent key;
    std::optional<std::string> payload;
};

// Alt with digit 1 to 9 on the top row (0x30 + digit) or the keypad (0x60 + digit) gives "alt-N";
// digit 3 gives 0x33 and 0x63, both "alt-3". The codes just below and above each range are
// expected to give nothing. Ctrl+F gives "channel-search". With both modifiers, an Alt digit wins
// and F falls through to Ctrl+F. Key-ups and keys while another program is in front give nothing.
std::vector<DecisionCase> decision_cases() {
    std::vector<DecisionCase> cases;
    for (std::uint32_t digit = 1; digit <= 9; ++digit) {
        std::string payload = "alt-" + std::to_string(digit);
        cases.push_back({"Alt+" + std::to_string(digit), key(0x30 + digit, true, false), payload});
        cases.push_back({"Alt+keypad " + std::to_string(digit), key(0x60 + digit, true, false), payload});
    }
    cases.push_back({"Alt+0", key(0x30, true, false), std::nullopt});
    cases.push_back({"Alt+keypad 0", key(0x60, true, false), std::nullopt});
    cases.push_back({"Alt+colon key after 9", key(0x3A, true, false), std::nullopt});
    cases.push_back({"Alt+keypad multiply after 9", key(0x6A, true, false), std::nullopt});
    cases.push_back({"Alt+A", key(0x41, true, false), std::nullopt});
    cases.push_back({"Alt+F without Ctrl", key(0x46, true, false), std::nullopt});
    cases.push_back({"Ctrl+F", key(0x46, false, true), "channel-search"});
    cases.push_back({"Ctrl+Alt+2 counts as Alt+2", key(0x32, true, true), "alt-2"});
    cases.push_back({"Ctrl+Alt+F falls through to Ctrl+F", key(0x46, true, true), "channel-search"});
    cases.push_back({"Ctrl+1", key(0x31, false, true), std::nullopt});
    cases.push_back({"Ctrl+G", key(0x47, false, true), std::nullopt});
    cases.push_back({"plain 1", key(0x31, false, false), std::nullopt});
    cases.push_back({"plain F", key(0x46, false, false), std::nullopt});
    cases.push_back({"key-up of Alt+1", key(0x31, true, false, false), std::nullopt});
    cases.push_back({"key-up of Ctrl+F", key(0x46, false, true, false), std::nullopt});
    cases.push_back({"Alt+5 with another program in front", key(0x35, true, false, true, false), std::nullopt});
    cases.push_back({"Ctrl+F with another program in front", key(0x46, false, true, true, false), std::nullopt});
    return cases;
}

TEST(ShortcutPayload, DecidesEveryKeyAsTheTableSays) {
    for (const auto& c : decision_cases()) {
        SCOPED_TRACE(c.name);
        auto payload = shortcut_payload(c.key);
        // Presence is compared first, so a mismatched case stops before *c.payload is
        // dereferenced.
        ASSERT_EQ(payload.has_value(), c.payload.has_value());
        if (payload) {
            EXPECT_EQ(*payload, *c.payload);
        }
    }
}

TEST(HandleShortcutKey, SendsTheShortcutAndTakesTheKey) {
    auto app = std::make_shared<FakeApp>();
    AppHandleCell cell;
    ASSERT_TRUE(cell.set(app));

    // 0x63 is keypad 3 by the table's formula and must produce "alt-3"; the two refused keys below
    // send nothing, so only two events arrive.
    EXPECT_TRUE(handle_shortcut_key(key(0x63, true, false), cell));
    EXPECT_TRUE(handle_shortcut_key(key(0x46, false, true), cell));
    EXPECT_FALSE(handle_shortcut_key(key(0x41, true, false), cell));
    EXPECT_FALSE(handle_shortcut_key(key(0x33, true, false, false), cell));

    auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "quelm-native-shortcut");
    EXPECT_EQ(events[0].payload, "alt-3");
    EXPECT_EQ(events[1].name, "quelm-native-shortcut");
    EXPECT_EQ(events[1].payload, "channel-search");
}

// Held keys repeat key-down events; none are merged, so three presses send three events, and the
// key-up is not taken.
TEST(HandleShortcutKey, EveryRepeatedKeyDownSendsOneMoreEvent) {
    auto app = std::make_shared<FakeApp>();
    AppHandleCell cell;
    cell.set(app);
    for (int repeat = 0; repeat < 3; ++repeat) EXPECT_TRUE(handle_shortcut_key(key(0x31, true, false), cell));
    EXPECT_FALSE(handle_shortcut_key(key(0x31, true, false, false), cell));
    EXPECT_EQ(app->events().size(), 3u);
}

// With no app in the cell, shortcuts are still taken so they do not reach the page; other keys are
// still passed on.
TEST(HandleShortcutKey, WithAnEmptyCellShortcutsAreTakenAndNothingIsSent) {
    AppHandleCell empty;
    EXPECT_TRUE(handle_shortcut_key(key(0x31, true, false), empty));
    EXPECT_TRUE(handle_shortcut_key(key(0x46, false, true), empty));
    EXPECT_FALSE(handle_shortcut_key(key(0x41, false, false), empty));
}

// Every broadcast throws, to check that handle_shortcut_key returns normally and still reports the
// key as taken.
class ThrowingApp : public FakeApp {
public:
    void broadcast_event(std::string_view, const nlohmann::json&) override { throw std::runtime_error("send failed"); }
};

TEST(HandleShortcutKey, AFailedSendStillTakesTheKey) {
    AppHandleCell cell;
    cell.set(std::make_shared<ThrowingApp>());
    EXPECT_TRUE(handle_shortcut_key(key(0x39, true, false), cell));
}

TEST(AppHandleCell, IsFilledOnceAndKeepsTheFirstHandle) {
    AppHandleCell cell;
    EXPECT_EQ(cell.get(), nullptr);
    // A null handle is refused and does not count as the one fill.
    EXPECT_FALSE(cell.set(nullptr));
    EXPECT_EQ(cell.get(), nullptr);
    auto first = std::make_shared<FakeApp>();
    auto second = std::make_shared<FakeApp>();
    EXPECT_TRUE(cell.set(first));
    EXPECT_FALSE(cell.set(second));
    EXPECT_EQ(cell.get(), first.get());
}

// APP_HANDLE is process-wide, so the first start_shortcut_hook call decides its content and the
// second call here leaves it as it is.
TEST(StartShortcutHook, FillsTheProcessCellOnceAndTurnsTheCaptureOn) {
    auto first = std::make_shared<FakeApp>();
    start_shortcut_hook(first);
    start_shortcut_hook(std::make_shared<FakeApp>());
    EXPECT_TRUE(shortcut_hook_started());
    EXPECT_EQ(APP_HANDLE.get(), first.get());
    EXPECT_TRUE(handle_shortcut_key(key(0x37, true, false), APP_HANDLE));
    ASSERT_EQ(first->events().size(), 1u);
    EXPECT_EQ(first->events()[0].payload, "alt-7");
}

}  // namespace
}  // namespace quelm
