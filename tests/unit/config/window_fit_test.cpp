#include <gtest/gtest.h>

#include "config/window_settings.h"

namespace quelm {
namespace {

// A frame like a window manager's: a title bar and thin borders.
constexpr FrameExtents TITLED{.left = 2, .right = 2, .top = 24, .bottom = 4};

struct FitCase {
    const char* what;
    ScreenRect work_area;
    FrameExtents frame;
    WindowFit expected;
};

TEST(WindowFit, MainWindowOnCommonWorkAreas) {
    const FitCase cases[] = {
        {"full HD: the window's own sizes, centred", {0, 0, 1920, 1080}, TITLED,
         {1380, 840, 960, 600, ScreenRect{268, 106, 1384, 868}}},
        {"full HD below a panel", {0, 27, 1920, 1053}, TITLED, {1380, 840, 960, 600, ScreenRect{268, 119, 1384, 868}}},
        {"1366x768: height shrinks, the minimum stays", {0, 0, 1366, 768}, TITLED,
         {1362, 740, 960, 600, ScreenRect{0, 0, 1366, 768}}},
        {"1280x800", {0, 0, 1280, 800}, TITLED, {1276, 772, 960, 600, ScreenRect{0, 0, 1280, 800}}},
        {"1024x600 with a 27 px panel on top: the minimum shrinks too", {0, 27, 1024, 573}, TITLED,
         {1020, 545, 960, 545, ScreenRect{0, 27, 1024, 573}}},
        {"1024x600 with the panel at the bottom", {0, 0, 1024, 573}, TITLED,
         {1020, 545, 960, 545, ScreenRect{0, 0, 1024, 573}}},
        {"800x480: both minimums shrink", {0, 0, 800, 480}, TITLED, {796, 452, 796, 452, ScreenRect{0, 0, 800, 480}}},
        {"a second monitor to the right", {1920, 0, 1280, 800}, TITLED,
         {1276, 772, 960, 600, ScreenRect{1920, 0, 1280, 800}}},
        {"no frame (the toolkit draws its own)", {0, 0, 1366, 768}, {}, {1366, 768, 960, 600, ScreenRect{0, 0, 1366, 768}}},
        {"exactly the window with its frame", {0, 0, 1384, 868}, TITLED,
         {1380, 840, 960, 600, ScreenRect{0, 0, 1384, 868}}},
        {"a work area smaller than the frame", {0, 0, 3, 20}, TITLED, {1, 1, 1, 1, ScreenRect{0, 0, 5, 29}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fit_window_to_work_area(main_window_settings(), c.work_area, c.frame), c.expected);
    }
}

TEST(WindowFit, UncentredWindowIsLeftToTheDesktop) {
    WindowSettings settings = reader_default_window_settings();
    auto fit = fit_window_to_work_area(settings, {0, 0, 1024, 573}, TITLED);
    EXPECT_EQ(fit, (WindowFit{800, 545, 0, 0, std::nullopt}));
}

struct MoveCase {
    const char* what;
    ScreenRect frame;
    ScreenRect expected;
};

TEST(WindowFit, FrameMovesInsideTheWorkArea) {
    constexpr ScreenRect AREA{0, 27, 1024, 573};
    const MoveCase cases[] = {
        {"already inside", {10, 40, 500, 400}, {10, 40, 500, 400}},
        {"title bar above the screen", {-50, -56, 900, 500}, {0, 27, 900, 500}},
        {"behind the panel", {100, 0, 900, 500}, {100, 27, 900, 500}},
        {"off the right and bottom", {600, 400, 500, 400}, {524, 200, 500, 400}},
        {"larger than the area keeps its corner inside", {-10, 100, 1200, 700}, {0, 27, 1200, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(move_frame_inside(c.frame, AREA), c.expected);
    }
}

}  // namespace
}  // namespace quelm
