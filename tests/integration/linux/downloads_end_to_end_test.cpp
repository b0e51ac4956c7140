/*
 * End-to-end tests of download_file and download_files, using the curl HTTP client against
 * HttpServerPeer, saving into a temporary Downloads folder. The fixture wires the fake app's known
 * folders and HTTP port in SetUp and records every target and shown name the announcement callback
 * receives. The tests cover saved bytes and file naming, failures that must leave neither a file
 * nor an announcement, a batch that stops at its first failure, and a full disk on a small tmpfs
 * mounted over the folder.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstring>

#include "integration/linux/download_peers.h"
#include "linux/curl_http_client.h"
#include "services/downloads.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_known_folders.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using linux_shell::make_curl_http_client;
namespace fs = std::filesystem;
using testing::folder_names;
using testing::read_file_bytes;
using testing::server_pattern;

// Downloads with the real HTTP client against the local server, into a
// temporary download folder.
class DownloadsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test needs the server, so none runs without it.
        ASSERT_TRUE(server.running()) << "the HTTP peer did not start";
        folders.roaming_base = root / "config";
        folders.downloads = downloads;
        app->known_folders_port = &folders;
        app->http_port = http.get();
    }
    void TearDown() override {
        // A lazy detach unmounts the tmpfs even if something still holds it open.
        if (mounted) ::umount2(downloads.c_str(), MNT_DETACH);
    }

    Status download(const std::string& url, const std::string& name) {
        return download_file(app, url, name, [this](const AppHandlePtr&, const fs::path& target, const std::string& shown) {
            announced.emplace_back(target, shown);
        });
    }
    std::vector<std::string> requested() {
        auto log = http->get(server.http("/requests"));
        if (!log) return {};
        // The server keeps a log of the paths it was asked for; the list is empty when fetching
        // the log fails.
        return nlohmann::json::parse(log->body).get<std::vector<std::string>>();
    }

    // Declared first, so the server is started before the other members and stopped after them.
    testing::HttpServerPeer server;
    testing::TempFolder root;
    fs::path downloads = root / "Downloads";
    bool mounted = false;
    testing::FakeKnownFolders folders;
    std::unique_ptr<HttpClient> http = make_curl_http_client();
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
    std::vector<std::pair<fs::path, std::string>> announced;
};

TEST_F(DownloadsEndToEndTest, SavesWhatTheServerSent) {
    ASSERT_TRUE(download(server.http("/size/3145735"), "big:one.bin"));
    // A body of several megabytes, checked byte for byte; the colon in the requested name is
    // replaced by an underscore on disk, while the announcement keeps the name as given.
    EXPECT_EQ(read_file_bytes(downloads / "big_one.bin"), server_pattern(3145735));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].first, downloads / "big_one.bin");
    EXPECT_EQ(announced[0].second, "big:one.bin");

    ASSERT_TRUE(download(server.http("/status/204"), "empty.txt"));
    // A 204 reply has no body and still produces an empty file.
    EXPECT_EQ(read_file_bytes(downloads / "empty.txt"), "");
    ASSERT_TRUE(download(server.http("/redirect/10"), "big:one.bin"));
    // The same name again gets " (1)" before its extension; ten redirects are followed to the
    // final body.
    EXPECT_EQ(read_file_bytes(downloads / "big_one (1).bin"), "arrived");

    if (auto https = server.https("/size/1000")) {
        ASSERT_TRUE(download(*https, "secure.bin"));
        EXPECT_EQ(read_file_bytes(downloads / "secure.bin"), server_pattern(1000));
    }
}

TEST_F(DownloadsEndToEndTest, AFailedFetchLeavesNoFile) {
    struct Case {
        std::string url;
        std::string error;
    };
    std::string to_file = server.http("/redirect-to?to=file:///etc/passwd");
    const Case cases[] = {
        {server.http("/status/404"), "다운로드 실패: HTTP 404 Not Found"},
        {server.http("/status/599"), "다운로드 실패: HTTP 599 <unknown status code>"},
        {server.http("/cut/2000000"), "request or response body error"},
        {server.http("/redirect/11"), "error following redirect for url (" + server.http("/redirect/1") + ")"},
        {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
        {to_file, "error following redirect for url (file:///etc/passwd)"},
    };
    for (const auto& c : cases) {
        // Each failure must come back as exactly this error text.
        EXPECT_EQ(download(c.url, "x.bin"), std::unexpected(c.error)) << c.url;
    }
    EXPECT_TRUE(folder_names(downloads).empty());
    EXPECT_TRUE(announced.empty());
}

TEST_F(DownloadsEndToEndTest, ABatchStopsAtTheFailedItem) {
    std::vector<DownloadFileItem> files{
        {server.http("/text/one"), "a.txt"}, {server.http("/text/two"), "a.txt"}, {server.http("/status/500"), "b.txt"},
        {server.http("/text/never"), "c.txt"}};
    // The callback fails the test if called, so no file of a batch that stops early is announced,
    // not even the ones already saved.
    EXPECT_EQ(download_files(app, files, [](const AppHandlePtr&, const fs::path&, const std::string&) { FAIL(); }),
              std::unexpected(std::string("다운로드 실패: HTTP 500 Internal Server Error")));
    // The second a.txt landed as "a (1).txt" holding "two"; b.txt was never created.
    EXPECT_EQ(folder_names(downloads), (std::vector<std::string>{"a (1).txt", "a.txt"}));
    EXPECT_EQ(read_file_bytes(downloads / "a (1).txt"), "two");
    auto paths = requested();
    // The server's log shows that the item after the failure was never requested.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/text/never"), 0);
}

TEST_F(DownloadsEndToEndTest, AFullDiskLeavesNoHalfWrittenFile) {
    fs::create_directories(downloads);
    // Needs root in a private mount namespace, as scripts/test-env.sh gives.
    if (::mount("tmpfs", downloads.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    // Set only after a successful mount, so TearDown unmounts nothing else.
    mounted = true;

    // 2 MiB cannot fit in the 1 MiB tmpfs; the write fails with ENOSPC and the partial file must
    // not remain.
    EXPECT_EQ(download(server.http("/size/2097152"), "too-big.bin"),
              std::unexpected(std::string("No space left on device (os error 28)")));
    EXPECT_TRUE(folder_names(downloads).empty());
    EXPECT_TRUE(announced.empty());
    // The space is free again for what fits.
    ASSERT_TRUE(download(server.http("/size/500000"), "fits.bin"));
    // The 500000 bytes fit only if the failed attempt's space was released, which this checks.
    EXPECT_EQ(read_file_bytes(downloads / "fits.bin"), server_pattern(500000));
}

}  // namespace
}  // namespace quelm
