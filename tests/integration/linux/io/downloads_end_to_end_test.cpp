/*
 * Runs the download service end to end with the curl-based HTTP client against a local HTTP peer,
 * saving into a Downloads folder under a temporary root. Each test drives download_file or
 * download_files through a FakeApp wired to the fake known folders and the real client. Each test
 * then checks the bytes on disk, what the announcer recorded and the peer's log of requested
 * paths. The download helper blocks on a promise that the completion callback fulfils, so each
 * call returns only after the service has answered. Further tests use a 1 MiB tmpfs, hundreds of
 * concurrent transfers or a killed child process to show that a failed or cut transfer leaves no
 * file behind.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <future>

#include "integration/linux/download_peers.h"
#include "linux/io/curl_http_client.h"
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
        // An ASSERT in SetUp ends the test before its body runs, so no test talks to a peer that
        // failed to start.
        ASSERT_TRUE(server.running()) << "the HTTP peer did not start";
        folders.roaming_base = root / "config";
        folders.downloads = downloads;
        // Once wired, download_file finds the Downloads folder and the HTTP client through these
        // two ports of the app.
        app->known_folders_port = &folders;
        app->http_port = http.get();
    }
    void TearDown() override {
        // Only the tmpfs test sets mounted; MNT_DETACH detaches the mount even while it is busy,
        // so the temp root can be removed afterwards.
        if (mounted) ::umount2(downloads.c_str(), MNT_DETACH);
    }

    // Blocks the test thread on the future until the completion callback runs, so the test can
    // inspect the folder right after the call returns.
    Status download(const std::string& url, const std::string& name) {
        std::promise<Status> answered;
        auto answer = answered.get_future();
        // The callback captures answered by reference, which holds because answer.get() below
        // keeps this frame alive until set_value has run.
        download_file(app, url, name, record(), [&answered](Status status) { answered.set_value(std::move(status)); });
        return answer.get();
    }
    DownloadAnnouncer record() {
        // The announcer may run on the client's thread, so appends go through m_mutex; it records
        // the saved path and the name as shown, e.g. downloads/big_one.bin with big:one.bin.
        return [this](const AppHandlePtr&, const fs::path& target, const std::string& shown) {
            std::lock_guard lock(m_mutex);
            announced.emplace_back(target, shown);
        };
    }
    std::vector<std::string> requested() {
        // The peer lists every path it was asked for at /requests; if that fetch fails the list is
        // empty rather than an error.
        auto log = http->get(server.http("/requests"));
        if (!log) return {};
        return nlohmann::json::parse(log->body).get<std::vector<std::string>>();
    }

    testing::HttpServerPeer server;
    testing::TempFolder root;
    // Formed from root, which is declared above and so already constructed when this initializer
    // runs.
    fs::path downloads = root / "Downloads";
    bool mounted = false;
    testing::FakeKnownFolders folders;
    std::unique_ptr<HttpClient> http = make_curl_http_client();
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
    // Appended under m_mutex by record(); tests read it without the lock only after their
    // downloads have answered.
    std::vector<std::pair<fs::path, std::string>> announced;

private:
    std::mutex m_mutex;
};

TEST_F(DownloadsEndToEndTest, SavesWhatTheServerSent) {
    // The shown name big:one.bin is saved as big_one.bin with the colon turned into an underscore,
    // while the announcer still gets the name unchanged.
    ASSERT_TRUE(download(server.http("/size/3145735"), "big:one.bin"));
    EXPECT_EQ(read_file_bytes(downloads / "big_one.bin"), server_pattern(3145735));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].first, downloads / "big_one.bin");
    EXPECT_EQ(announced[0].second, "big:one.bin");

    // A 204 with no body still succeeds and leaves an empty file under the given name.
    ASSERT_TRUE(download(server.http("/status/204"), "empty.txt"));
    EXPECT_EQ(read_file_bytes(downloads / "empty.txt"), "");
    // Ten redirects are followed; big_one.bin is taken already, so this copy lands as big_one
    // (1).bin.
    ASSERT_TRUE(download(server.http("/redirect/10"), "big:one.bin"));
    EXPECT_EQ(read_file_bytes(downloads / "big_one (1).bin"), "arrived");

    // Runs only when the peer offers HTTPS; otherwise this part is skipped without failing.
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
    // A redirect whose target is a file: URL, to check that following redirects never leaves HTTP.
    std::string to_file = server.http("/redirect-to?to=file:///etc/passwd");
    // /redirect/11 fails with the error naming /redirect/1, the URL reached after ten hops that
    // would need an eleventh; the file: URL fails both given directly and reached by redirect.
    const Case cases[] = {
        {server.http("/status/404"), "다운로드 실패: HTTP 404 Not Found"},
        {server.http("/status/599"), "다운로드 실패: HTTP 599 <unknown status code>"},
        {server.http("/cut/2000000"), "request or response body error"},
        {server.http("/redirect/11"), "error following redirect for url (" + server.http("/redirect/1") + ")"},
        {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
        {to_file, "error following redirect for url (file:///etc/passwd)"},
    };
    for (const auto& c : cases) {
        // Each case must fail with exactly its text; the URL is streamed so a failure names the
        // case.
        EXPECT_EQ(download(c.url, "x.bin"), std::unexpected(c.error)) << c.url;
    }
    // After all six failures the folder holds nothing, not even a partial body, and nothing was
    // announced.
    EXPECT_TRUE(folder_names(downloads).empty());
    EXPECT_TRUE(announced.empty());
}

TEST_F(DownloadsEndToEndTest, ABatchStopsAtTheFailedItem) {
    // Two items share a.txt, so the second is saved as a (1).txt; the third answers 500 and the
    // fourth must never be requested.
    std::vector<DownloadFileItem> files{
        {server.http("/text/one"), "a.txt"}, {server.http("/text/two"), "a.txt"}, {server.http("/status/500"), "b.txt"},
        {server.http("/text/never"), "c.txt"}};
    std::promise<Status> answered;
    auto answer = answered.get_future();
    // The announcer fails the test if called at all: a failed batch announces none of its items,
    // although the files already fetched stay on disk.
    download_files(
        app, files, [](const AppHandlePtr&, const fs::path&, const std::string&) { FAIL(); },
        [&answered](Status status) { answered.set_value(std::move(status)); });
    EXPECT_EQ(answer.get(), std::unexpected(std::string("다운로드 실패: HTTP 500 Internal Server Error")));
    EXPECT_EQ(folder_names(downloads), (std::vector<std::string>{"a (1).txt", "a.txt"}));
    EXPECT_EQ(read_file_bytes(downloads / "a (1).txt"), "two");
    auto paths = requested();
    // The peer's log shows the batch stopped before the fourth item's request was sent.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/text/never"), 0);
}

TEST_F(DownloadsEndToEndTest, AFullDiskLeavesNoHalfWrittenFile) {
    // The folder must exist before it can serve as a mount point.
    fs::create_directories(downloads);
    // Needs root in a private mount namespace, as scripts/test-env.sh gives.
    if (::mount("tmpfs", downloads.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    // Set right after mounting, so TearDown unmounts even when an assertion below ends the test.
    mounted = true;

    // 2 MiB cannot fit in the 1 MiB tmpfs; the write's OS error reaches the Status as its text.
    EXPECT_EQ(download(server.http("/size/2097152"), "too-big.bin"),
              std::unexpected(std::string("No space left on device (os error 28)")));
    // The part written before the disk filled is gone, and nothing was announced.
    EXPECT_TRUE(folder_names(downloads).empty());
    EXPECT_TRUE(announced.empty());
    // The space is free again for what fits.
    ASSERT_TRUE(download(server.http("/size/500000"), "fits.bin"));
    // The 500000-byte body fits only because the blocks taken by the failed 2 MiB body were
    // released.
    EXPECT_EQ(read_file_bytes(downloads / "fits.bin"), server_pattern(500000));
}

// Counts this process's threads as the entries of /proc/self/task, one per thread.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Hundreds of downloads in flight run side by side on the HTTP client's one
// thread: a short one that starts after them is answered while they all
// still run, and no thread was started for any of them.
TEST_F(DownloadsEndToEndTest, ManyDownloadsInFlightNeitherWaitNorTakeAThreadEach) {
    constexpr int IN_FLIGHT = 300;
    // This first download starts the client's own thread, so it is already included in
    // threads_before.
    ASSERT_TRUE(download(server.http("/text/warm"), "warm.txt"));  // the client's thread runs
    const auto threads_before = thread_count();
    std::atomic<int> answered{0};
    // Each URL differs in n, so the peer logs 300 separate requests; all save as drip.bin and
    // report into the counter.
    for (int i = 0; i < IN_FLIGHT; ++i)
        download_file(app, server.http("/drip/1000000?n=" + std::to_string(i)), "drip.bin", record(),
                      [&answered](Status) { ++answered; });
    auto dripping = [&] {
        auto paths = requested();
        return std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("/drip/"); });
    };
    // Polls every 20 ms for up to 60 s until the peer has seen all 300 drip requests, i.e. they
    // are all in flight at once.
    for (int i = 0; i < 3000 && dripping() < IN_FLIGHT; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(dripping(), IN_FLIGHT);
    // Two threads of slack are allowed; one thread per transfer would add 300.
    EXPECT_LE(thread_count(), threads_before + 2);

    // This short download is answered while the 300 still drip, so they do not hold up the
    // client's one thread.
    ASSERT_TRUE(download(server.http("/text/quick"), "quick.txt"));
    EXPECT_EQ(read_file_bytes(downloads / "quick.txt"), "quick");
    // No drip transfer has answered yet, and none of them shows a file in the folder, as the next
    // check confirms.
    EXPECT_EQ(answered.load(), 0);
    EXPECT_EQ(folder_names(downloads), (std::vector<std::string>{"quick.txt", "warm.txt"}));
    http.reset();  // drops the transfers still in flight, unanswered
}

// A download killed in the middle of its write leaves no file, neither under
// the name nor beside it: the body is in an unnamed file until it is whole.
TEST_F(DownloadsEndToEndTest, AKilledDownloadLeavesNoCutFile) {
    fs::create_directories(downloads);
    // fork copies only the calling thread, not the client's thread, so the child builds its own
    // client below.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The completion callback exits with 1, so a download that finished before the kill ends
        // normally and fails the WIFSIGNALED check.
        auto client = make_curl_http_client();
        app->http_port = client.get();
        download_file(app, server.http("/slow/209715200"), "big200.bin", record(), [](Status) { ::_exit(1); });
        ::pause();
        ::_exit(2);
    }
    // Kill it once it has written a good part of a megabyte.
    auto written = [&]() -> std::uintmax_t {
        std::error_code ignored;
        // Looks for the child's descriptor whose link target lies inside the Downloads folder and
        // reads that open file's size through /proc; errors count as nothing written.
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ignored)) {
            auto target = fs::read_symlink(fd.path(), ignored).string();
            if (target.starts_with(downloads.string() + "/")) return fs::file_size(fd.path(), ignored);
        }
        return 0;
    };
    std::uintmax_t seen = 0;
    // Polls every 10 ms for up to 30 s until the child has written at least 512 KiB of the 200 MiB
    // body.
    for (int i = 0; i < 3000 && (seen = written()) < 512 * 1024; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the kill and wait, so the child is never left running when this assertion
    // fails.
    ASSERT_GE(seen, 512u * 1024) << "the download did not get under way";
    EXPECT_TRUE(WIFSIGNALED(status));
    // SIGKILL gives the child no chance to clean up, so an empty folder means the body never had a
    // name there.
    EXPECT_TRUE(folder_names(downloads).empty());
}

}  // namespace
}  // namespace quelm
