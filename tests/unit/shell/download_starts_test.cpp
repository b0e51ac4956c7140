/*
 * Checks DownloadStarts, which remembers recent user gestures so a later download can be classed
 * as started by the user or not. navigated records a navigation with its gesture flag and its
 * policy outcome. context_menu_shown records the URLs under a context menu. user_started answers
 * for a URL at a given time and uses up the gesture it matched. Each case replays its steps at
 * whole-second offsets from a fixed start and checks every answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "shell/download_starts.h"

namespace quelm {
namespace {

using std::chrono::seconds;

const std::string file = "https://files.example.test/report.pdf";
const std::string image = "https://files.example.test/photo.jpg";
const std::string video = "https://files.example.test/clip.webm";
const std::string other = "https://files.example.test/other.bin";

// What the window saw, in order, seconds after the start.
using O = NavigationOutcome;

// One navigation. outcome defaults to Proceed; the OpenExternally and Refuse cases show those
// outcomes granting no gesture.
struct Navigated {
    std::string url;
    bool user_gesture;
    int at;
    O outcome = O::Proceed;
};
// URLs under the menu. Empty entries match no download.
struct MenuShown {
    std::vector<std::string> item_urls;
    int at;
};
// The answer user_started is expected to give at that time.
struct DownloadStarted {
    std::string url;
    int at;
    bool user_started;
};
using Step = std::variant<Navigated, MenuShown, DownloadStarted>;

struct Case {
    const char* what;
    std::vector<Step> steps;
};

TEST(DownloadStarts, TheUsersClickOrMenuItemStartsOneDownloadOfItsOwnUrl) {
    // KEEP_FOR in whole seconds. The cases use kept - 1 and kept, pinning that a gesture still
    // counts one second before the limit and is gone at it.
    const int kept = static_cast<int>(DownloadStarts::KEEP_FOR.count());
    // URLs match without the fragment but with the query. The newest navigation of a URL decides,
    // so a script navigation after a click uses up the click's turn. A navigation sent to the
    // browser or refused grants nothing and leaves earlier entries alone. A menu is one gesture
    // shared by its items: using one item uses up the rest, and a later menu replaces it. A click
    // on a different URL leaves the menu intact.
    const std::vector<Case> cases = {
        {"nothing seen", {DownloadStarted{file, 0, false}}},
        {"a click on a link that becomes a download", {Navigated{file, true, 0}, DownloadStarted{file, 1, true}}},
        {"a script's navigation", {Navigated{file, false, 0}, DownloadStarted{file, 1, false}}},
        {"a click counts once",
         {Navigated{file, true, 0}, DownloadStarted{file, 1, true}, DownloadStarted{file, 2, false}}},
        {"a click counts for its own URL only", {Navigated{file, true, 0}, DownloadStarted{other, 1, false}}},
        {"the fragment is not sent", {Navigated{file + "#page=2", true, 0}, DownloadStarted{file, 1, true}}},
        {"the query is", {Navigated{file + "?v=1", true, 0}, DownloadStarted{file, 1, false}}},
        {"a slow server within the time kept", {Navigated{file, true, 0}, DownloadStarted{file, kept - 1, true}}},
        {"a click long ago", {Navigated{file, true, 0}, DownloadStarted{file, kept, false}}},
        {"the latest navigation answers",
         {Navigated{file, true, 0}, Navigated{file, false, 1}, DownloadStarted{file, 2, false}}},
        {"a script's navigation after the click used the click's turn",
         {Navigated{file, true, 0}, Navigated{file, false, 1}, DownloadStarted{file, 2, false},
          DownloadStarted{file, 3, true}}},

        {"a click the policy handed to the browser", {Navigated{file, true, 0, O::OpenExternally},
                                                      DownloadStarted{file, 1, false}}},
        {"a click the policy refused", {Navigated{file, true, 0, O::Refuse}, DownloadStarted{file, 1, false}}},
        {"a click sent to the browser leaves the earlier click its turn",
         {Navigated{file, true, 0}, Navigated{file, true, 1, O::OpenExternally}, DownloadStarted{file, 2, true},
          DownloadStarted{file, 3, false}}},
        {"a click sent to the browser hides no script's navigation",
         {Navigated{file, false, 0}, Navigated{file, true, 1, O::OpenExternally}, DownloadStarted{file, 2, false}}},

        {"the menu's link item", {MenuShown{{file, "", ""}, 0}, DownloadStarted{file, 5, true}}},
        {"the menu's image and media items",
         {MenuShown{{"", image, video}, 0}, DownloadStarted{video, 5, true}}},
        {"a menu is no gesture for other URLs", {MenuShown{{file}, 0}, DownloadStarted{other, 1, false}}},
        {"a menu over no link, image or media", {MenuShown{{"", "", ""}, 0}, DownloadStarted{other, 1, false}}},
        {"a menu's gesture is used once",
         {MenuShown{{file, image}, 0}, DownloadStarted{file, 1, true}, DownloadStarted{file, 2, false},
          DownloadStarted{image, 3, false}}},
        {"a later menu replaces the first",
         {MenuShown{{file}, 0}, MenuShown{{image}, 1}, DownloadStarted{file, 2, false},
          DownloadStarted{image, 3, true}}},
        {"a menu long ago", {MenuShown{{file}, 0}, DownloadStarted{file, kept, false}}},
        {"the menu's item after the page's own script went there",
         {Navigated{file, false, 0}, MenuShown{{file}, 1}, DownloadStarted{file, 2, true},
          DownloadStarted{file, 3, false}}},
        {"a click does not use up the menu of another item",
         {MenuShown{{image}, 0}, Navigated{file, true, 1}, DownloadStarted{file, 2, true},
          DownloadStarted{image, 3, true}}},
    };
    // A fixed start; only the differences between step times matter.
    const DownloadStarts::Time start{};
    for (const auto& c : cases) {
        // A fresh tracker per case, so no gesture carries over from an earlier case.
        DownloadStarts starts;
        int index = 0;
        for (const Step& step : c.steps) {
            ++index;
            if (const auto* nav = std::get_if<Navigated>(&step)) {
                starts.navigated(nav->url, nav->user_gesture, nav->outcome, start + seconds(nav->at));
            } else if (const auto* menu = std::get_if<MenuShown>(&step)) {
                starts.context_menu_shown({menu->item_urls.begin(), menu->item_urls.end()}, start + seconds(menu->at));
            } else {
                const auto& download = std::get<DownloadStarted>(step);
                EXPECT_EQ(starts.user_started(download.url, start + seconds(download.at)), download.user_started)
                    << c.what << ", step " << index;
            }
        }
    }
}

// Navigations are kept in a bounded history. After one click, 64 later navigations push it out,
// and a new click counts again.
TEST(DownloadStarts, OnlyTheLatestNavigationsAreKept) {
    DownloadStarts starts;
    const DownloadStarts::Time now{};
    starts.navigated(file, true, O::Proceed, now);
    // Pages that navigate a lot push the oldest click out.
    for (int i = 0; i < 64; ++i) starts.navigated(other + "?n=" + std::to_string(i), false, O::Proceed, now);
    EXPECT_FALSE(starts.user_started(file, now));
    starts.navigated(file, true, O::Proceed, now);
    EXPECT_TRUE(starts.user_started(file, now));
}

}  // namespace
}  // namespace quelm
