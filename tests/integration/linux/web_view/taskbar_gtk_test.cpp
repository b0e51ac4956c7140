/*
 * Exercises the GTK taskbar helpers against real X windows and a real session bus. Icons set
 * through the helpers are read back with xprop as _NET_WM_ICON cardinals (width, height, then
 * pixels row by row), and the badge tests probe pixels just inside and outside the badge's corner.
 * The urgency test reads the WM_HINTS text from xprop. LauncherObserver opens a second bus
 * connection that catches each LauncherEntry Update signal in arrival order and can call Query
 * back on the sender, so the LauncherEntry tests see what a dock would see.
 */
#include "linux/web_view/taskbar_gtk.h"

#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "integration/linux/gtk_test_window.h"
#include "integration/linux/peer_process.h"

namespace quelm {
namespace {

using linux_shell::LauncherEntry;
using linux_shell::set_base_window_icon;
using linux_shell::set_base_window_icons;
using linux_shell::set_window_overlay_badge;
using linux_shell::set_window_urgency;
using testing::read_net_wm_icon;
using testing::TestWindow;

// Colours are packed as 0xAARRGGBB, the same layout each pixel of the property read-out has, so
// they compare directly with at().
constexpr std::uint32_t BLUE = 0xFF0000FF;
constexpr std::uint32_t RED = 0xFFFF0000;
constexpr std::uint32_t GREEN = 0xFF00FF00;

// Emits width*height pixels as R, G, B, A bytes taken from argb bits 16..23, 8..15, 0..7 and
// 24..31; BLUE 0xFF0000FF gives bytes 00 00 FF FF for every pixel, and a zero width or height
// gives no pixels.
RgbaImage solid(std::uint32_t width, std::uint32_t height, std::uint32_t argb) {
    RgbaImage image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb),
                                                 std::uint8_t(argb >> 24)});
    return image;
}

// The pixel at (x, y) of an xprop icon read-out.
std::uint32_t at(const std::vector<std::uint32_t>& icon, std::uint32_t x, std::uint32_t y) {
    // Element 0 is the width, element 1 the height, and pixels follow from index 2 row by row; in
    // a 64-wide icon (63, 63) is index 2 + 63*64 + 63 = 4097, the last of 4098 elements, and .at
    // throws past the end.
    return icon.at(2 + std::size_t{y} * icon.at(0) + x);
}

TEST(WindowBadge, IsDrawnOverTheLowerRightCornerOfTheBaseIconAndRemovedAgain) {
    TestWindow window;
    set_base_window_icon(window.get(), solid(64, 64, BLUE));
    auto plain = read_net_wm_icon(window);
    // A single icon: two header words plus 64*64 pixels.
    ASSERT_EQ(plain.size(), 2u + 64 * 64);
    EXPECT_EQ(at(plain, 63, 63), BLUE);

    RgbaImage badge = solid(16, 16, RED);
    ASSERT_TRUE(set_window_overlay_badge(window.get(), &badge));
    auto badged = read_net_wm_icon(window);
    ASSERT_EQ(badged.size(), 2u + 64 * 64);
    // Scaled to half the icon: it covers 32..63 on both axes.
    EXPECT_EQ(at(badged, 0, 0), BLUE);
    EXPECT_EQ(at(badged, 31, 63), BLUE);
    EXPECT_EQ(at(badged, 63, 31), BLUE);
    EXPECT_EQ(at(badged, 32, 32), RED);
    EXPECT_EQ(at(badged, 63, 63), RED);

    // A null badge clears the overlay, and the expectation is that the property returns exactly to
    // the unbadged read-out.
    ASSERT_TRUE(set_window_overlay_badge(window.get(), nullptr));
    EXPECT_EQ(read_net_wm_icon(window), plain);
}

// Every icon of the window's _NET_WM_ICON, each as a read-out of its own
// (width, height, pixels); xprop reads a long property whole only when told
// its length.
std::vector<std::vector<std::uint32_t>> window_icons(const TestWindow& window) {
    // The window is synced first so the read-out follows the icon calls just made.
    window.sync();
    // "32c" prints the property as 32-bit cardinals in decimal and -notype drops the type label,
    // so everything after '=' is a comma-separated number list.
    std::string out = testing::run_tool({"xprop", "-len", "16000000", "-id", std::to_string(window.xid()), "-notype",
                                         "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
    std::vector<std::uint32_t> property;
    // With no '=' in the output (no property) the list stays empty and no icons come back;
    // std::stoul skips the space after each comma.
    if (auto equals = out.find('='); equals != std::string::npos) {
        std::istringstream in(out.substr(equals + 1));
        std::string field;
        while (std::getline(in, field, ',')) property.push_back(static_cast<std::uint32_t>(std::stoul(field)));
    }
    std::vector<std::vector<std::uint32_t>> icons;
    // Splits the concatenated icons: each starts with width and height and spans 2 + w*h words, so
    // for 16 then 32 the first span is 258 words and the next starts at index 258 with length
    // 1026; a truncated tail ends the loop rather than reading past the end.
    for (std::size_t i = 0; i + 2 <= property.size();) {
        std::size_t length = 2 + std::size_t{property[i]} * property[i + 1];
        if (i + length > property.size()) break;
        icons.emplace_back(property.begin() + static_cast<std::ptrdiff_t>(i),
                           property.begin() + static_cast<std::ptrdiff_t>(i + length));
        i += length;
    }
    return icons;
}

TEST(WindowBadge, EverySizeOfTheIconSetGetsTheBadge) {
    TestWindow window;
    // Each size from the smallest image at least as large: the 16 from the
    // 32, the 48 and 128 from the 256; nothing is scaled up from the 32.
    set_base_window_icons(window.get(), {solid(32, 32, BLUE), solid(256, 256, GREEN)}, {16, 32, 48, 128, 256});
    auto plain = window_icons(window);
    ASSERT_EQ(plain.size(), 5u);
    const std::uint32_t sizes[] = {16, 32, 48, 128, 256};
    // Expected lower-right colour per size under the rule above: 16 and 32 come from the blue 32,
    // while 48, 128 and 256 come from the green 256.
    const std::uint32_t colours[] = {BLUE, BLUE, GREEN, GREEN, GREEN};
    for (std::size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(plain[i].at(0), sizes[i]);
        EXPECT_EQ(plain[i].at(1), sizes[i]);
        // The far corner shows which source image each size was drawn from.
        EXPECT_EQ(at(plain[i], sizes[i] - 1, sizes[i] - 1), colours[i]);
    }

    RgbaImage badge = solid(16, 16, RED);
    ASSERT_TRUE(set_window_overlay_badge(window.get(), &badge));
    auto badged = window_icons(window);
    ASSERT_EQ(badged.size(), 5u);
    for (std::size_t i = 0; i < badged.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        std::uint32_t size = sizes[i];
        EXPECT_EQ(badged[i].at(0), size);
        EXPECT_EQ(at(badged[i], 0, 0), colours[i]);
        // The badge covers size/2 to size-1 on both axes: at 48, (23, 47) keeps the base colour
        // while (24, 24) and (47, 47) are red; at 16 the edge falls between x 7 and 8.
        EXPECT_EQ(at(badged[i], size / 2 - 1, size - 1), colours[i]);
        EXPECT_EQ(at(badged[i], size / 2, size / 2), RED);
        EXPECT_EQ(at(badged[i], size - 1, size - 1), RED);
    }
    ASSERT_TRUE(set_window_overlay_badge(window.get(), nullptr));
    // Clearing must restore all five icons exactly, not just the largest.
    EXPECT_EQ(window_icons(window), plain);
}

TEST(WindowBadge, KeepsItsProportionsAndLeavesOtherWindowsAlone) {
    TestWindow calling;
    TestWindow other;
    set_base_window_icon(calling.get(), solid(64, 64, BLUE));
    set_base_window_icon(other.get(), solid(64, 64, BLUE));
    // A 4:1 badge fits the 32-pixel half width as 32 x 8, covering x 32..63 and y 56..63; the
    // checks below sit on both sides of its left and top edges.
    RgbaImage wide = solid(40, 10, RED);
    ASSERT_TRUE(set_window_overlay_badge(calling.get(), &wide));

    auto icon = read_net_wm_icon(calling);
    ASSERT_EQ(icon.size(), 2u + 64 * 64);
    EXPECT_EQ(at(icon, 32, 63), RED);  // 32 x 8 in the corner
    EXPECT_EQ(at(icon, 32, 56), RED);
    EXPECT_EQ(at(icon, 32, 55), BLUE);
    EXPECT_EQ(at(icon, 31, 63), BLUE);
    // The second window's icon keeps its plain corner.
    EXPECT_EQ(at(read_net_wm_icon(other), 63, 63), BLUE);
}

TEST(WindowBadge, AnIconSetOtherwiseBecomesTheBase) {
    TestWindow window;
    // gdk_pixbuf_fill takes 0xRRGGBBAA, so 0x00FF00FF is opaque green and reads back as GREEN; no
    // helper has set a base icon on this window.
    GdkPixbuf* green = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(green, 0x00FF00FF);
    gtk_window_set_icon(window.get(), green);
    g_object_unref(green);

    RgbaImage badge = solid(8, 8, RED);
    ASSERT_TRUE(set_window_overlay_badge(window.get(), &badge));
    auto icon = read_net_wm_icon(window);
    // The output keeps the 32x32 size of the GTK icon, and the 8x8 badge is scaled into its
    // lower-right half, reaching (31, 31).
    ASSERT_EQ(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(at(icon, 0, 0), GREEN);
    EXPECT_EQ(at(icon, 31, 31), RED);
}

TEST(WindowBadge, AnUnusableBadgeChangesNothing) {
    TestWindow window;
    set_base_window_icon(window.get(), solid(64, 64, BLUE));
    RgbaImage badge = solid(16, 16, RED);
    ASSERT_TRUE(set_window_overlay_badge(window.get(), &badge));
    auto before = read_net_wm_icon(window);

    // broken claims 16x16 (1024 bytes) but holds 10 bytes, and empty has no size; each must fail
    // with a message and leave the earlier badged icon in place.
    RgbaImage broken{16, 16, std::vector<std::uint8_t>(10, 0)};
    RgbaImage empty{0, 0, {}};
    for (const RgbaImage* bad : {&broken, &empty}) {
        auto status = set_window_overlay_badge(window.get(), bad);
        ASSERT_FALSE(status);
        EXPECT_FALSE(status.error().empty());
    }
    EXPECT_EQ(read_net_wm_icon(window), before);
    // A null window is rejected as well.
    EXPECT_FALSE(set_window_overlay_badge(nullptr, &badge));
}

TEST(WindowUrgency, SetsAndClearsTheUrgencyHint) {
    TestWindow window;
    auto hints = [&] {
        window.sync();
        return testing::run_tool({"xprop", "-id", std::to_string(window.xid()), "WM_HINTS"});
    };
    ASSERT_TRUE(set_window_urgency(window.get(), true));
    EXPECT_NE(hints().find("The urgency hint bit is set"), std::string::npos);
    ASSERT_TRUE(set_window_urgency(window.get(), false));
    // Once cleared, the xprop text mentions no urgency hint at all; the third call checks that
    // clearing an already clear hint still succeeds.
    EXPECT_EQ(hints().find("urgency hint"), std::string::npos);
    ASSERT_TRUE(set_window_urgency(window.get(), false));
}

// A second connection to the bus that records LauncherEntry signals the way a dock would.
class LauncherObserver {
public:
    using Properties = std::map<std::string, GVariant*>;
    // One received signal: the app URI and an owned reference to its a{sv} property dictionary,
    // released by the destructor.
    struct Update {
        std::string app_uri;
        GVariant* properties;  // a{sv}
    };

    // Blocks until the subscription is live: the GetId call is a synchronous round trip to the bus
    // daemon, which handles this connection's messages in order, so its reply comes only after the
    // earlier match rule was added.
    LauncherObserver() {
        // A separate connection made from the session address, authenticating and registering with
        // the bus, so the entry's signals reach it as they would reach another process.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        m_bus = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        // Matches Update from any sender and path; the handler unpacks (s a{sv}), where &s borrows
        // the URI (copied into std::string) and @a{sv} yields a new reference kept in updates, and
        // records the last sender and path for query().
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*, GVariant* params,
               gpointer self) {
                const gchar* uri = nullptr;
                GVariant* props = nullptr;
                g_variant_get(params, "(&s@a{sv})", &uri, &props);
                auto* observer = static_cast<LauncherObserver*>(self);
                observer->updates.push_back({uri, props});
                observer->sender = sender;
                observer->path = path;
            },
            this, nullptr);
        // The match rule must be in place before the test sends anything.
        g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    }
    // Releases every stored property reference, then unsubscribes before dropping the connection.
    ~LauncherObserver() {
        for (auto& update : updates) g_variant_unref(update.properties);
        g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
        g_object_unref(m_bus);
    }

    // count is 1-based and cumulative; the main loop is pumped until that many updates arrived,
    // and null comes back if iterate_until gives up; the pointer aims into updates and does not
    // survive later pushes.
    const Update* wait_for_update(std::size_t count) {
        testing::iterate_until([&] { return updates.size() >= count; });
        return updates.size() >= count ? &updates[count - 1] : nullptr;
    }

    // Sends Query to the object behind the last Update, so one Update must have arrived first; the
    // call is async and pumped with iterate_until so the main loop stays free to dispatch it, and
    // a failed call leaves reply null once the wait ends; the caller owns the reply.
    GVariant* query() {
        GVariant* reply = nullptr;
        g_dbus_connection_call(
            m_bus, sender.c_str(), path.c_str(), "com.canonical.Unity.LauncherEntry", "Query", nullptr,
            G_VARIANT_TYPE("(sa{sv})"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer out) {
                *static_cast<GVariant**>(out) = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            },
            &reply);
        testing::iterate_until([&] { return reply != nullptr; });
        return reply;
    }

    std::vector<Update> updates;
    std::string sender, path;

private:
    GDBusConnection* m_bus = nullptr;
    guint m_subscription = 0;
};

// Looks up key with the given GVariant type; a missing key or wrong type records a non-fatal
// failure naming the key and returns the default (FALSE or -1).
template <typename T>
T prop(GVariant* properties, const char* key);
template <>
bool prop<bool>(GVariant* properties, const char* key) {
    gboolean value = FALSE;
    EXPECT_TRUE(g_variant_lookup(properties, key, "b", &value)) << key;
    return value;
}
template <>
std::int64_t prop<std::int64_t>(GVariant* properties, const char* key) {
    gint64 value = -1;
    EXPECT_TRUE(g_variant_lookup(properties, key, "x", &value)) << key;
    return value;
}
template <>
double prop<double>(GVariant* properties, const char* key) {
    double value = -1;
    EXPECT_TRUE(g_variant_lookup(properties, key, "d", &value)) << key;
    return value;
}

TEST(LauncherEntry, SendsCountProgressAndUrgencyToTheDockAndAnswersQuery) {
    LauncherObserver dock;
    LauncherEntry entry;

    // Each setter call sends one Update, so the counts passed to wait_for_update grow by one per
    // call.
    entry.set_count(3);
    auto* update = dock.wait_for_update(1);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->app_uri, "application://com.quelm.app.desktop");
    EXPECT_TRUE(prop<bool>(update->properties, "count-visible"));
    EXPECT_EQ(prop<std::int64_t>(update->properties, "count"), 3);
    EXPECT_FALSE(prop<bool>(update->properties, "progress-visible"));

    entry.set_progress(TaskbarProgressStatus::Error, 100u);
    update = dock.wait_for_update(2);
    ASSERT_TRUE(update);
    EXPECT_TRUE(prop<bool>(update->properties, "progress-visible"));
    // An Error bar at 100 reads as progress 1.0 and also turns urgent on.
    EXPECT_DOUBLE_EQ(prop<double>(update->properties, "progress"), 1.0);
    EXPECT_TRUE(prop<bool>(update->properties, "urgent"));
    EXPECT_TRUE(prop<bool>(update->properties, "count-visible"));  // the count stays

    entry.set_progress(TaskbarProgressStatus::None, std::nullopt);
    entry.set_count(std::nullopt);
    // Two setter calls make two more updates, so the fourth carries both cleared states.
    update = dock.wait_for_update(4);
    ASSERT_TRUE(update);
    EXPECT_FALSE(prop<bool>(update->properties, "progress-visible"));
    EXPECT_FALSE(prop<bool>(update->properties, "urgent"));
    EXPECT_FALSE(prop<bool>(update->properties, "count-visible"));

    // A dock that starts later asks for the state.
    entry.set_progress(TaskbarProgressStatus::Error, 100u);
    // The fifth Update is not awaited; Query answers with the current state, urgent from the Error
    // bar and the count still hidden, in the same (s a{sv}) shape, and both values are unreffed
    // afterwards.
    GVariant* answer = dock.query();
    ASSERT_TRUE(answer);
    const gchar* uri = nullptr;
    GVariant* properties = nullptr;
    g_variant_get(answer, "(&s@a{sv})", &uri, &properties);
    EXPECT_STREQ(uri, "application://com.quelm.app.desktop");
    EXPECT_TRUE(prop<bool>(properties, "urgent"));
    EXPECT_FALSE(prop<bool>(properties, "count-visible"));
    g_variant_unref(properties);
    g_variant_unref(answer);
}

// The attention request and the error bar both mark the entry urgent: ending
// one leaves the other's mark in place.
TEST(LauncherEntry, StaysUrgentWhileTheAttentionRequestOrTheErrorBarAsks) {
    LauncherObserver dock;
    LauncherEntry entry;
    // A step changes the entry, returns whether the change went out on the bus, and names the
    // urgent value the next Update must carry.
    struct Step {
        std::function<bool()> change;
        bool urgent;
    };
    // Trace: attention on gives true; Error bar adds a second cause; attention off leaves the
    // bar's cause; attention on again; bar ends with attention still asking; only attention off
    // then gives false.
    std::vector<Step> steps = {
        {[&] { return entry.set_urgent(true); }, true},
        {[&] { entry.set_progress(TaskbarProgressStatus::Error, 100u); return true; }, true},
        {[&] { return entry.set_urgent(false); }, true},
        {[&] { return entry.set_urgent(true); }, true},
        {[&] { entry.set_progress(TaskbarProgressStatus::None, std::nullopt); return true; }, true},
        {[&] { return entry.set_urgent(false); }, false},
    };
    // Each step sends exactly one Update, so step i is checked against update i + 1.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(steps[i].change()) << "step " << i << " was sent on the bus";
        auto* update = dock.wait_for_update(i + 1);
        ASSERT_TRUE(update) << "step " << i;
        EXPECT_EQ(prop<bool>(update->properties, "urgent"), steps[i].urgent) << "step " << i;
    }
}

}  // namespace
}  // namespace quelm
