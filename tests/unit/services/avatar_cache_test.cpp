#include "services/avatar_cache.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"
#include "unit/services/notify_rig.h"

namespace quelm::testing {
namespace {

// A 1x1 PNG's first bytes are enough: the cache does not look inside.
const std::string PICTURE = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";
const std::string PICTURE_B64 = base64_encode(PICTURE);

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

class AvatarCache : public ::testing::Test {
protected:
    AvatarCache() { rig.folders.local_base = temp.path() / "data"; }

    std::filesystem::path avatars() const { return temp.path() / "data" / "com.quelm.app" / "avatars"; }
    Result<std::string> cache(const std::string& key, const std::string& b64) {
        return cache_avatar_png(rig.app, key, b64);
    }

    NotifyRig rig;
    TempFolder temp;
};

TEST(SanitizeAvatarKey, KeepsLettersDigitsAndHyphensOnly) {
    struct Case {
        std::string key, name;
    } cases[] = {
        {"user-42-ABCxyz", "user-42-ABCxyz"},
        {"a.b_c d", "a_b_c_d"},
        {"김철수", "___"},
        {"../../etc/passwd", "______etc_passwd"},
        {"a\\b/c", "a_b_c"},
        {std::string("a\0b", 3), "a_b"},
        {"😀x", "_x"},
        // Broken UTF-8: one underscore for each byte that starts no character.
        {"\xff\xfe", "__"},
        {"\xe2\x82", "__"},
        {"\xed\xa0\x80", "___"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(sanitize_avatar_key(c.key), c.name) << c.key;
}

TEST(FileUrl, EncodesWhatAFileUrlMustEncode) {
    EXPECT_EQ(file_url("/home/u/.local/share/com.quelm.app/avatars/k-1_2~.png"),
              "file:///home/u/.local/share/com.quelm.app/avatars/k-1_2~.png");
    EXPECT_EQ(file_url("/home/my user/김/a#b?c%d.png"),
              "file:///home/my%20user/%EA%B9%80/a%23b%3Fc%25d.png");
    std::string odd = "/tmp/\xff\x01:;@&=+$,\\";
    EXPECT_EQ(percent_decoded(file_url(odd).substr(7)), odd);
}

TEST_F(AvatarCache, StoresThePictureAndAnswersItsFileUrl) {
    auto url = cache("user-1", PICTURE_B64);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, file_url(avatars() / "user-1.png"));
    EXPECT_TRUE(url->starts_with("file:///"));
    EXPECT_EQ(read_file_bytes(avatars() / "user-1.png"), PICTURE);
    EXPECT_EQ(rig.folders.last_app_id, "com.quelm.app");
}

TEST_F(AvatarCache, TheUrlOfAPathWithBlanksAndNonAsciiOpensThatFile) {
    rig.folders.local_base = temp.path() / "내 데이터";
    auto url = cache("k", PICTURE_B64);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->find(' '), std::string::npos);
    auto path = percent_decoded(url->substr(std::string("file://").size()));
    EXPECT_EQ(read_file_bytes(path), PICTURE);
}

TEST_F(AvatarCache, TheFirstPictureStays) {
    ASSERT_TRUE(cache("k", PICTURE_B64));
    auto again = cache("k", base64_encode("other picture"));
    ASSERT_TRUE(again);
    EXPECT_EQ(read_file_bytes(avatars() / "k.png"), PICTURE);
    // Keys that sanitise alike share the file; bad base64 is not even read.
    EXPECT_EQ(cache("k", "not base64!"), again);
    auto other = cache("a.b", PICTURE_B64);
    EXPECT_EQ(cache("a/b", "@@@"), other);
}

TEST_F(AvatarCache, AnythingStandingAtThePathCountsAsCached) {
    std::filesystem::create_directories(avatars() / "k.png");
    auto url = cache("k", PICTURE_B64);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, file_url(avatars() / "k.png"));
    EXPECT_TRUE(std::filesystem::is_directory(avatars() / "k.png"));
}

TEST_F(AvatarCache, ALinkInTheFolderIsNeverWrittenThrough) {
    std::filesystem::create_directories(avatars());
    auto outside = temp.path() / "outside.txt";
    auto kept = temp.path() / "kept.txt";
    std::ofstream(kept) << "mine";
    std::filesystem::create_symlink(outside, avatars() / "dangling.png");
    std::filesystem::create_symlink(kept, avatars() / "pointing.png");
    for (const char* key : {"dangling", "pointing"}) {
        auto url = cache(key, PICTURE_B64);
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(*url, file_url(avatars() / (std::string(key) + ".png")));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside)));
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

TEST_F(AvatarCache, TakesTheDataAfterTheFirstComma) {
    ASSERT_TRUE(cache("plain", PICTURE_B64));
    ASSERT_TRUE(cache("data-url", "data:image/png;base64," + PICTURE_B64));
    EXPECT_EQ(read_file_bytes(avatars() / "data-url.png"), read_file_bytes(avatars() / "plain.png"));

    // Nothing after the comma is an empty picture, and it stays.
    auto empty = cache("empty", "data:image/png;base64,");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(std::filesystem::exists(avatars() / "empty.png"));
    EXPECT_EQ(std::filesystem::file_size(avatars() / "empty.png"), 0u);
    EXPECT_EQ(cache("empty", PICTURE_B64), empty);
    EXPECT_EQ(std::filesystem::file_size(avatars() / "empty.png"), 0u);

    // A second comma belongs to the data, which then is not base64.
    auto two_commas = cache("two", "a," + PICTURE_B64 + "," + PICTURE_B64);
    ASSERT_FALSE(two_commas);
    EXPECT_TRUE(two_commas.error().starts_with("base64 decode 실패: ")) << two_commas.error();
}

TEST_F(AvatarCache, RefusesBase64ThatIsNotStrictAndWritesNothing) {
    const std::string bad[] = {"A", "QQ", "QQ=", "QQ===", "QR==", "Q Q==", "QQ==\n", "-_8=", "QQ==QQ==", "\xff\xfe"};
    for (auto& b64 : bad) {
        auto url = cache("k", b64);
        ASSERT_FALSE(url) << b64;
        EXPECT_TRUE(url.error().starts_with("base64 decode 실패: ")) << url.error();
        EXPECT_NE(url.error(), "base64 decode 실패: ") << b64;
        EXPECT_FALSE(std::filesystem::exists(avatars() / "k.png")) << b64;
    }
}

TEST_F(AvatarCache, AnEmptyKeyIsRefusedBeforeAnyLookup) {
    auto url = cache("", PICTURE_B64);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "cache_key 가 비어있습니다");
    EXPECT_EQ(rig.folders.lookups, 0);
}

TEST_F(AvatarCache, FolderFailuresNameTheirStep) {
    rig.folders.local_base.reset();
    EXPECT_EQ(cache("k", PICTURE_B64).error(), "cache dir 조회 실패: unknown path");

    // A file where the cache folder's parent should be.
    std::ofstream(temp.path() / "blocked") << "x";
    rig.folders.local_base = temp.path() / "blocked";
    auto url = cache("k", PICTURE_B64);
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().starts_with("cache dir 생성 실패: ")) << url.error();
    EXPECT_TRUE(url.error().ends_with(")")) << url.error();
    EXPECT_NE(url.error().find(" (os error "), std::string::npos) << url.error();
}

TEST_F(AvatarCache, AWriteFailureIsAFileWriteError) {
    // Longer than any file name may be.
    auto url = cache(std::string(300, 'k'), PICTURE_B64);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "파일 쓰기 실패: File name too long (os error 36)");
}

TEST_F(AvatarCache, NoKeyWritesOutsideTheCacheFolder) {
    const std::string keys[] = {"..", "../..", "../escape", "/etc/x", "a/../../b", "\\..\\..", std::string("x\0/../y", 7),
                                "%2e%2e%2f", "\xc0\xae\xc0\xae/", ".png", std::string(200, '.')};
    for (auto& key : keys) {
        auto url = cache(key, PICTURE_B64);
        ASSERT_TRUE(url) << key << ": " << url.error();
        EXPECT_TRUE(url->starts_with(file_url(avatars()) + "/")) << *url;
    }
    for (auto& entry : std::filesystem::recursive_directory_iterator(temp.path())) {
        if (entry.is_directory()) continue;
        EXPECT_EQ(entry.path().parent_path(), avatars()) << entry.path();
    }
}

}  // namespace
}  // namespace quelm::testing
