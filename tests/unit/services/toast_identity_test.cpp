/*
 * Tests register_toast_identity, which writes the bundled icon into the app's local data folder
 * and registers the app name with that icon's path. The fixture points the fake known folders at a
 * share folder inside a temporary folder, and the tests read the written bytes back. A failure at
 * the lookup, folder creation or file write step returns an error with that step's prefix and
 * registers nothing.
 */
#include "services/toast_identity.h"

#include <cstdint>
#include <fstream>

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_folder.h"
#include "unit/services/notify_rig.h"

namespace quelm::testing {
namespace {

// Little-endian readers for the ICO header and directory; be32 reads the big-endian width and
// height from a PNG header.
std::uint32_t le16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t le32(const std::string& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t be32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<unsigned char>(b[at + 1]) << 16 | static_cast<unsigned char>(b[at + 2]) << 8 |
           static_cast<unsigned char>(b[at + 3]);
}

// The icon the desktop shows beside the client's notifications: six whole
// PNG images, 32, 16, 24, 48, 64 and 256 pixels, packed without gaps.
void expect_toast_icon_structure(const std::string& ico) {
    // Six header bytes plus six 16-byte directory entries make 102, which is also where the first
    // image must start.
    ASSERT_GE(ico.size(), 102u);
    EXPECT_EQ(le16(ico, 0), 0u);
    EXPECT_EQ(le16(ico, 2), 1u);
    ASSERT_EQ(le16(ico, 4), 6u);
    const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
    std::uint32_t expected_offset = 102;
    for (int i = 0; i < 6; ++i) {
        std::size_t entry = 6 + 16 * i;
        SCOPED_TRACE("image " + std::to_string(i));
        // Each width and height byte holds the size modulo 256, so the 256-pixel image stores 0.
        EXPECT_EQ(static_cast<unsigned char>(ico[entry]), sizes[i] % 256);
        EXPECT_EQ(static_cast<unsigned char>(ico[entry + 1]), sizes[i] % 256);
        EXPECT_EQ(ico[entry + 2], 0);  // colour count
        EXPECT_EQ(ico[entry + 3], 0);  // reserved
        EXPECT_EQ(le16(ico, entry + 4), 0u);  // planes
        EXPECT_EQ(le16(ico, entry + 6), 32u);  // bit count
        std::uint32_t length = le32(ico, entry + 8), offset = le32(ico, entry + 12);
        EXPECT_EQ(offset, expected_offset);
        ASSERT_LE(std::size_t(offset) + length, ico.size());
        // 33 bytes cover the signature and the IHDR chunk that the checks below read: 8 + 4 + 4 +
        // 13 + 4.
        ASSERT_GE(length, 33u);
        std::string png = ico.substr(offset, length);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(png, 16), sizes[i]);
        EXPECT_EQ(be32(png, 20), sizes[i]);
        EXPECT_EQ(png[24], 8);  // bit depth
        EXPECT_EQ(png[25], 6);  // RGBA
        EXPECT_EQ(png[28], 0);  // not interlaced
        EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
        // Each image must start where the previous one ended, and the last must end at the end of
        // the file, so there are no gaps and no trailing bytes.
        expected_offset = offset + length;
    }
    EXPECT_EQ(expected_offset, ico.size());
}

class ToastIdentity : public ::testing::Test {
protected:
    // local_base is the share folder, so the app's folder below it is share/com.quelm.app.
    ToastIdentity() { rig.folders.local_base = folder().parent_path(); }
    std::filesystem::path folder() const { return temp.path() / "share" / "com.quelm.app"; }

    NotifyRig rig;
    TempFolder temp;
};

TEST_F(ToastIdentity, WritesTheIconAndRegistersTheNameWithIt) {
    auto status = register_toast_identity(*rig.app);
    ASSERT_TRUE(status) << status.error();
    auto icon_path = folder() / "quelm-toast-icon.ico";
    auto icon = read_file_bytes(icon_path);
    expect_toast_icon_structure(icon);
    EXPECT_EQ(icon, read_file_bytes(QUELM_SOURCE_DIR "/icons/icon.ico"));
    EXPECT_EQ(rig.folders.last_app_id, "com.quelm.app");
    ASSERT_EQ(rig.app->registered_identities.size(), 1u);
    EXPECT_EQ(rig.app->registered_identities[0].first, "quelm");
    EXPECT_EQ(rig.app->registered_identities[0].second, icon_path);
}

TEST_F(ToastIdentity, RewritesTheIconAtEveryStart) {
    ASSERT_TRUE(register_toast_identity(*rig.app));
    auto icon_path = folder() / "quelm-toast-icon.ico";
    auto icon = read_file_bytes(icon_path);
    // Appending damages the icon; the second registration must restore the exact bytes and
    // register the identity a second time.
    std::ofstream(icon_path, std::ios::app) << "damage";
    ASSERT_TRUE(register_toast_identity(*rig.app));
    EXPECT_EQ(read_file_bytes(icon_path), icon);
    EXPECT_EQ(rig.app->registered_identities.size(), 2u);
}

TEST_F(ToastIdentity, EachFailureNamesItsStepAndRegistersNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"lookup", [&] { rig.folders.local_base.reset(); },
         "LocalAppData 조회 실패: unknown path"},
        // A file where the folder should be.
        {"create",
         [&] {
             std::filesystem::create_directories(folder().parent_path());
             std::ofstream(folder()) << "x";
         },
         "LocalAppData 생성 실패: "},
        // A folder where the icon file should be.
        {"write", [&] { std::filesystem::create_directories(folder() / "quelm-toast-icon.ico"); },
         "아이콘 파일 쓰기 실패: Is a directory (os error 21)"},
    };
    // Each case starts from a removed share folder and a restored base before breaking its one
    // step.
    for (auto& c : cases) {
        std::filesystem::remove_all(temp.path() / "share");
        rig.folders.local_base = folder().parent_path();
        c.arrange();
        auto status = register_toast_identity(*rig.app);
        ASSERT_FALSE(status) << c.name;
        EXPECT_TRUE(status.error().starts_with(c.error)) << status.error();
        // Errors that carry an OS message end with a parenthesis; the lookup error ends with the
        // unknown-path text instead.
        EXPECT_TRUE(status.error().ends_with(")") || c.error.ends_with("path")) << status.error();
        EXPECT_TRUE(rig.app->registered_identities.empty()) << c.name;
    }
}

}  // namespace
}  // namespace quelm::testing
