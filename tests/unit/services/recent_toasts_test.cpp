#include "services/recent_toasts.h"

#include <gtest/gtest.h>

#include "services/download_toast.h"
#include "services/message_toast.h"
#include "unit/services/notify_rig.h"

namespace quelm::testing {
namespace {

// Both kinds of toast share one list of the last 50; the list is the only
// owner of a shown toast, so a toast it drops is released at once.
TEST(RecentToasts, KeepsTheLast50ToastsOfBothKinds) {
    NotifyRig rig;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 50; ++i) {
        if (i % 2) {
            ShowToastArgs args;
            args.title = "t";
            args.channelId = std::to_string(i);
            ASSERT_TRUE(show_toast_answered(rig.app, args));
        } else {
            // Appending (rather than literal + string) keeps GCC 12 from a false
            // -Wrestrict warning at -O3.
            std::string path = "/nonexistent/file-";
            path += std::to_string(i);
            show_download_toast(rig.app, path, "file");
        }
    }
    auto& shown = rig.notifier.shown;
    ASSERT_EQ(shown.size(), 50u);
    for (auto& toast : shown) EXPECT_FALSE(toast.alive.expired());

    ShowToastArgs args;
    args.title = "t";
    args.routePath = "/app/51";
    ASSERT_TRUE(show_toast_answered(rig.app, args));
    ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(shown[0].alive.expired());
    EXPECT_TRUE(shown[0].handler.expired());
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_FALSE(shown[i].alive.expired()) << i;
    EXPECT_FALSE(rig.notifier.click(0));
    EXPECT_TRUE(rig.notifier.click(1));
}

}  // namespace
}  // namespace quelm::testing
