/*
 * Drives download_file and download_files end to end against fake HTTP, folder and app ports. Each
 * call resolves the downloads folder, streams the body fetched through the app's http port into a
 * hidden part, and publishes it under a cleaned free name. It announces the saved path through a
 * DownloadAnnouncer before answering with a Status. The answer comes through a callback, which
 * answer_of turns into a blocking result. The tests cover the status range, client and folder
 * errors, batches, concurrency, failed writes, broken bodies, long names, and the ordering of
 * finishing work on the app's task pool.
 */
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <latch>
#include <linux/capability.h>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "services/downloads.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_http_client.h"
#include "support/fakes/fake_known_folders.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::folder_names;
using testing::ok_response;
using testing::read_file_bytes;
using testing::with_file_size_limit;
using testing::write_file_bytes;

// One call to the announcer: the saved path, and the name as the caller sent it.
struct Announcement {
    fs::path target;
    std::string display_name;
};

class DownloadsTest : public ::testing::Test {
protected:
    // The announcer appends under a mutex because concurrent downloads call it from many threads
    // at once.
    void SetUp() override {
        folders.roaming_base = root / "config";
        folders.downloads = downloads;
        app->known_folders_port = &folders;
        app->http_port = &http;
        announce = [this](const AppHandlePtr&, const fs::path& target, const std::string& name) {
            std::lock_guard lock(m_mutex);
            m_announced.push_back({target, name});
        };
    }

    // Returns a copy taken under the lock, so a check never reads while another thread appends.
    std::vector<Announcement> announced() {
        std::lock_guard lock(m_mutex);
        return m_announced;
    }
    // The fakes end every call before it returns; the answer must come once.
    static Status answer_of(const std::function<void(DownloadAnswer)>& start) {
        // A promise carries the answer across threads. A second set_value would throw, so an
        // answer given twice fails the test.
        std::promise<Status> answered;
        auto answer = answered.get_future();
        start([&answered](Status status) { answered.set_value(std::move(status)); });
        return answer.get();
    }
    Status download(const std::string& url, const std::string& filename) {
        return answer_of([&](DownloadAnswer done) { download_file(app, url, filename, announce, std::move(done)); });
    }
    Status download_all(const std::vector<DownloadFileItem>& files) {
        return answer_of([&](DownloadAnswer done) { download_files(app, files, announce, std::move(done)); });
    }

    testing::TempFolder root;
    fs::path downloads = root / "Downloads";
    testing::FakeKnownFolders folders;
    testing::FakeHttpClient http;
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
    DownloadAnnouncer announce;

private:
    std::mutex m_mutex;
    std::vector<Announcement> m_announced;
};

// The boundaries 199 and 300 fail, while 200, 204 and 299 save. A code without a standard phrase
// is reported as "<unknown status code>". The three saved rows give exactly three announcements.
TEST_F(DownloadsTest, SavesOnlyA2xxAnswer) {
    const std::pair<int, const char*> cases[] = {
        {199, "다운로드 실패: HTTP 199 <unknown status code>"},
        {200, nullptr},
        {204, nullptr},
        {299, nullptr},
        {300, "다운로드 실패: HTTP 300 Multiple Choices"},
        {404, "다운로드 실패: HTTP 404 Not Found"},
        {500, "다운로드 실패: HTTP 500 Internal Server Error"},
        {599, "다운로드 실패: HTTP 599 <unknown status code>"},
    };
    for (const auto& [status, error] : cases) {
        SCOPED_TRACE(status);
        // Each row starts with no folder, so a failing row can show it wrote nothing; a successful
        // download creates the folder again.
        fs::remove_all(downloads);
        auto url = "https://h/" + std::to_string(status);
        std::string body = status == 204 ? "" : "body of " + std::to_string(status);
        http.answer(url, ok_response(body, status));

        auto answer = download(url, "file.bin");
        if (error) {
            EXPECT_EQ(answer, std::unexpected(std::string(error)));
            EXPECT_TRUE(folder_names(downloads).empty());
        } else {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(read_file_bytes(downloads / "file.bin"), body);
        }
    }
    EXPECT_EQ(announced().size(), 3u);
}

// The client's error text reaches the caller unchanged, with no file and no announcement.
TEST_F(DownloadsTest, PassesTheClientsErrorOnAndWritesNothing) {
    http.answer("ftp://h/x", std::unexpected(std::string("builder error for url (ftp://h/x)")));
    EXPECT_EQ(download("ftp://h/x", "x"), std::unexpected(std::string("builder error for url (ftp://h/x)")));
    EXPECT_TRUE(folder_names(downloads).empty());
    EXPECT_TRUE(announced().empty());
}

// The path runs through a regular file, so the folder cannot be created. Both the single call and
// the batch fail before any request is made.
TEST_F(DownloadsTest, AFolderErrorEndsTheCallBeforeAnyRequest) {
    write_file_bytes(root / "occupied", "");
    folders.downloads = root / "occupied" / "Downloads";
    auto answer = download("https://h/a", "a.jpg");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("다운로드 폴더 생성 실패: ")) << answer.error();
    answer = download_all({{"https://h/a", "a.jpg"}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("다운로드 폴더 생성 실패: ")) << answer.error();
    EXPECT_TRUE(http.requests().empty());
}

// The files are saved under cleaned names, but the announcement keeps the sent name, even an empty
// one. An empty name is stored as "quelm-media".
TEST_F(DownloadsTest, CleansTheNameButAnnouncesItAsSent) {
    http.answer("https://h/a", ok_response("A"));
    ASSERT_TRUE(download("https://h/a", "a:b.jpg"));
    ASSERT_TRUE(download("https://h/a", ""));
    ASSERT_TRUE(download("https://h/a", "../../escape.txt"));
    EXPECT_EQ(folder_names(downloads), (std::vector<std::string>{"_.._escape.txt", "a_b.jpg", "quelm-media"}));
    auto seen = announced();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, downloads / "a_b.jpg");
    EXPECT_EQ(seen[0].display_name, "a:b.jpg");
    EXPECT_EQ(seen[1].display_name, "");
}

// Both downloads avoid the user's file, and each takes the next free number in turn.
TEST_F(DownloadsTest, NeverReplacesAFileThatIsAlreadyThere) {
    fs::create_directories(downloads);
    write_file_bytes(downloads / "a.jpg", "user's own");
    http.answer("https://h/1", ok_response("first"));
    http.answer("https://h/2", ok_response("second"));
    ASSERT_TRUE(download("https://h/1", "a.jpg"));
    ASSERT_TRUE(download("https://h/2", "a.jpg"));
    EXPECT_EQ(read_file_bytes(downloads / "a.jpg"), "user's own");
    EXPECT_EQ(read_file_bytes(downloads / "a (1).jpg"), "first");
    EXPECT_EQ(read_file_bytes(downloads / "a (2).jpg"), "second");
}

// A batch saves its items in order, so the first item gets the plain name. It announces once, with
// the first target and a display name giving the number of files.
TEST_F(DownloadsTest, ABatchSavesInOrderAndAnnouncesOnce) {
    http.answer("https://h/1", ok_response("one"));
    http.answer("https://h/2", ok_response("two"));
    ASSERT_TRUE(download_all({{"https://h/1", "a.jpg"}, {"https://h/2", "a.jpg"}}));
    EXPECT_EQ(read_file_bytes(downloads / "a.jpg"), "one");
    EXPECT_EQ(read_file_bytes(downloads / "a (1).jpg"), "two");
    ASSERT_TRUE(download_all({{"https://h/1", "single.jpg"}}));

    auto seen = announced();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, downloads / "a.jpg");
    EXPECT_EQ(seen[0].display_name, "2개 파일");
    EXPECT_EQ(seen[1].display_name, "1개 파일");
}

// Resetting the downloads path would make any folder lookup fail, so success proves an empty batch
// looks nothing up.
TEST_F(DownloadsTest, AnEmptyBatchDoesNothingAtAll) {
    folders.downloads.reset();  // not even the folder is looked up
    ASSERT_TRUE(download_all({}));
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(announced().empty());
}

// The third URL is never requested. The file saved before the failure stays, and a batch that
// fails announces nothing.
TEST_F(DownloadsTest, ABatchStopsAtTheFirstFailureAndKeepsWhatItSaved) {
    http.answer("https://h/1", ok_response("one"));
    http.answer("https://h/2", ok_response("oops", 500));
    http.answer("https://h/3", ok_response("three"));
    EXPECT_EQ(download_all({{"https://h/1", "1.txt"}, {"https://h/2", "2.txt"}, {"https://h/3", "3.txt"}}),
              std::unexpected(std::string("다운로드 실패: HTTP 500 Internal Server Error")));
    EXPECT_EQ(folder_names(downloads), std::vector<std::string>{"1.txt"});
    EXPECT_EQ(http.requests(), (std::vector<std::string>{"https://h/1", "https://h/2"}));
    EXPECT_TRUE(announced().empty());
}

// Root writes anywhere; a thread without these capabilities does not.
template <typename Fn>
void run_without_override_capabilities(Fn fn) {
    // Capabilities are set per thread on Linux, so dropping them in a worker leaves the test
    // thread as it was. The worker is joined before returning. If capget fails, fn still runs with
    // its capabilities unchanged.
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            // The mask is two 32-bit words: cap / 32 picks the word and cap % 32 picks the bit.
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[cap / 32].effective &= ~(1u << (cap % 32));
            ::syscall(SYS_capset, &header, data);  // this thread only
        }
        fn();
    });
    worker.join();
}

// The folder allows reading and listing but not writing. Without the override capabilities even
// root gets EACCES, and the system's text is passed on unchanged.
TEST_F(DownloadsTest, AReadOnlyFolderGivesTheSystemsTextAndNoFile) {
    fs::create_directories(downloads);
    fs::permissions(downloads, fs::perms::owner_read | fs::perms::owner_exec);
    http.answer("https://h/a", ok_response("A"));
    Status answer;
    run_without_override_capabilities([&] { answer = download("https://h/a", "a.jpg"); });
    EXPECT_EQ(answer, std::unexpected(std::string("Permission denied (os error 13)")));
    EXPECT_TRUE(folder_names(downloads).empty());
    EXPECT_TRUE(announced().empty());
}

// With writes limited to 4096 bytes, the 64 KiB body fails partway through with EFBIG. Its part is
// removed, the small file still saves, and only that one is announced.
TEST_F(DownloadsTest, AWriteThatFailsHalfwayRemovesItsFile) {
    std::string body(64 * 1024, 'x');
    http.answer("https://h/big", ok_response(body));
    http.answer("https://h/small", ok_response("fits"));
    fs::create_directories(downloads);

    Status big, fits;
    with_file_size_limit(4096, [&] {
        big = download("https://h/big", "big.bin");
        fits = download("https://h/small", "small.bin");
    });

    EXPECT_EQ(big, std::unexpected(std::string("File too large (os error 27)")));
    EXPECT_TRUE(fits);
    EXPECT_EQ(folder_names(downloads), std::vector<std::string>{"small.bin"});
    ASSERT_EQ(announced().size(), 1u);
}

// There are 100 callers, each with a body of a different length (i * 97 dots), all asking for a
// name the user's file already holds. The test expects 100 distinct targets, none of them
// same.bin, every body present, and 101 entries in the folder, so no part files are left.
TEST_F(DownloadsTest, ConcurrentDownloadsOfOneNameKeepApart) {
    constexpr int count = 100;
    fs::create_directories(downloads);
    write_file_bytes(downloads / "same.bin", "user's own");
    for (int i = 0; i < count; ++i)
        http.answer("https://h/" + std::to_string(i), ok_response("content " + std::to_string(i) + std::string(i * 97, '.')));
    // Every call has picked its free path before the first one writes.
    std::latch all_fetching(count);
    // on_get blocks each fetch at the latch until all 100 have arrived. This works only because
    // each caller runs on its own thread; with fewer threads it would never release.
    http.on_get = [&](const std::string&) { all_fetching.arrive_and_wait(); };

    std::vector<std::thread> callers;
    std::vector<Status> answers(count);
    for (int i = 0; i < count; ++i)
        callers.emplace_back([&, i] { answers[i] = download("https://h/" + std::to_string(i), "same.bin"); });
    for (auto& caller : callers) caller.join();

    for (const auto& answer : answers) EXPECT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_file_bytes(downloads / "same.bin"), "user's own");
    auto seen = announced();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
    std::set<fs::path> targets;
    std::set<std::string> contents;
    for (const auto& announcement : seen) {
        targets.insert(announcement.target);
        contents.insert(read_file_bytes(announcement.target));
    }
    EXPECT_EQ(targets.size(), static_cast<std::size_t>(count));
    EXPECT_FALSE(targets.contains(downloads / "same.bin"));
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(contents.contains("content " + std::to_string(i) + std::string(i * 97, '.'))) << i;
    EXPECT_EQ(folder_names(downloads).size(), static_cast<std::size_t>(count + 1));
}

// Hands the body over in two pieces and looks into the folder in between.
class StreamingHttp : public HttpClient {
public:
    // Runs after the first piece has been accepted and before the second is written.
    std::function<void()> between_pieces;

    // Unused here; the download path goes through fetch.
    Result<HttpResponse> get(const std::string&) override { return HttpResponse{500, {}}; }
    // A piece the sink refuses ends the transfer with "refused" and does not write the rest.
    void fetch(const std::string&, std::shared_ptr<HttpBodySink> sink, HttpFetchDone done) override {
        if (!sink->write("first half, ")) return done(std::unexpected(std::string("refused")));
        between_pieces();
        if (!sink->write("second half")) return done(std::unexpected(std::string("refused")));
        done(200);
    }
};

// Midway, the test expects the folder to list nothing: the name is given only after the last
// piece.
TEST_F(DownloadsTest, TheFileGetsItsNameOnlyWhenTheWholeBodyIsThere) {
    StreamingHttp streaming;
    app->http_port = &streaming;
    fs::create_directories(downloads);
    std::vector<std::string> seen_midway;
    streaming.between_pieces = [&] { seen_midway = folder_names(downloads); };
    ASSERT_TRUE(download("https://h/a", "a.jpg"));
    EXPECT_TRUE(seen_midway.empty()) << seen_midway.front();
    EXPECT_EQ(read_file_bytes(downloads / "a.jpg"), "first half, second half");

    // A name taken while the body arrives is searched for again; the file
    // that took it stays as it is.
    streaming.between_pieces = [&] { write_file_bytes(downloads / "b.jpg", "arrived meanwhile"); };
    // b.jpg is taken between the pieces, so the finished file must take "b (1).jpg", and the
    // announcement carries that new path.
    ASSERT_TRUE(download("https://h/b", "b.jpg"));
    EXPECT_EQ(read_file_bytes(downloads / "b.jpg"), "arrived meanwhile");
    EXPECT_EQ(read_file_bytes(downloads / "b (1).jpg"), "first half, second half");
    EXPECT_EQ(announced().back().target, downloads / "b (1).jpg");
    EXPECT_EQ(folder_names(downloads), (std::vector<std::string>{"a.jpg", "b (1).jpg", "b.jpg"}));
}

// Whatever ends a body early, nothing is left in the folder: no file under
// the name and no temporary one.
TEST_F(DownloadsTest, ABodyThatBreaksOffLeavesNothing) {
    // Five full pieces plus three bytes, so the cut comes after several pieces were written. The
    // "lost" URL fails with no body at all.
    std::string big(5 * testing::FakeHttpClient::PIECE + 3, 'x');
    http.answer_cut("https://h/cut", big, "request or response body error");
    http.answer_cut("https://h/lost", "", "error sending request for url (https://h/lost)");
    fs::create_directories(downloads);
    EXPECT_EQ(download("https://h/cut", "cut.bin"), std::unexpected(std::string("request or response body error")));
    EXPECT_EQ(download("https://h/lost", "lost.bin"),
              std::unexpected(std::string("error sending request for url (https://h/lost)")));
    EXPECT_TRUE(folder_names(downloads).empty());
    EXPECT_TRUE(announced().empty());
}

// Eighty-five syllables and ".pdf" make 259 bytes. The saved name keeps ".pdf", fits in 255 bytes
// and begins with whole syllables. It sorts after "1.txt" and "3.txt", hence names[2].
TEST_F(DownloadsTest, ANameTooLongForTheSystemIsShortenedAndKeepsItsExtension) {
    std::string korean;
    for (int i = 0; i < 85; ++i) korean += "가";
    http.answer("https://h/1", ok_response("one"));
    http.answer("https://h/2", ok_response("two"));
    http.answer("https://h/3", ok_response("three"));
    // In the middle of a batch it neither fails the call nor stops the rest.
    ASSERT_TRUE(download_all({{"https://h/1", "1.txt"}, {"https://h/2", korean + ".pdf"}, {"https://h/3", "3.txt"}}));
    auto names = folder_names(downloads);
    ASSERT_EQ(names.size(), 3u);
    std::string shortened = names[2];
    EXPECT_EQ(names[0], "1.txt");
    EXPECT_EQ(names[1], "3.txt");
    EXPECT_TRUE(shortened.ends_with(".pdf")) << shortened;
    EXPECT_TRUE(korean.starts_with(shortened.substr(0, shortened.size() - 4)));
    EXPECT_LE(shortened.size(), 255u);
    EXPECT_EQ(read_file_bytes(downloads / shortened), "two");
    // Again: the numbered name fits too.
    ASSERT_TRUE(download("https://h/2", korean + ".pdf"));
    EXPECT_EQ(folder_names(downloads).size(), 4u);
}

// One thread for every transfer, as the real client has: fetches wait in
// line and run one after the other when the test says so.
class OneThreadHttp : public HttpClient {
public:
    // Runs when a transfer hands its body over, before its first piece.
    std::function<void(const std::string& url)> on_body;

    Result<HttpResponse> get(const std::string&) override { return HttpResponse{500, {}}; }
    // Only queues the transfer; nothing is written and no answer comes until run_all.
    void fetch(const std::string& url, std::shared_ptr<HttpBodySink> sink, HttpFetchDone done) override {
        m_queued.push_back({url, std::move(sink), std::move(done)});
    }
    // Each transfer's body is its URL; `status` ends every transfer.
    void run_all(Result<int> status) {
        // Each transfer's body is its URL. A refused write ends that transfer with "refused", and
        // every other transfer ends with the given status.
        while (!m_queued.empty()) {
            auto transfer = std::move(m_queued.front());
            m_queued.pop_front();
            if (on_body) on_body(transfer.url);
            if (!transfer.sink->write(transfer.url)) {
                transfer.done(std::unexpected(std::string("refused")));
                continue;
            }
            transfer.done(status);
        }
    }

private:
    struct Queued {
        std::string url;
        std::shared_ptr<HttpBodySink> sink;
        HttpFetchDone done;
    };
    std::deque<Queued> m_queued;
};

// Naming and closing a finished file can take long on a slow disk: they wait
// for the task pool, so the transfer thread goes on to the next body at once
// and the answers come only once the files have their names.
TEST_F(DownloadsTest, FinishingAFileDoesNotHoldTheTransfersBehindIt) {
    struct Case {
        const char* what;
        Result<int> status;
        std::vector<std::string> saved;
    };
    const Case cases[] = {
        {"saved", 200, {"a.bin", "b.bin"}},
        {"refused by the server", 404, {}},
        {"broken off", std::unexpected(std::string("request or response body error")), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        OneThreadHttp transfers;
        app->http_port = &transfers;
        app->hold_tasks = true;
        std::vector<std::vector<std::string>> folder_at_body;
        // Takes a snapshot of the folder each time a body starts, to show that no earlier file had
        // been named by then.
        transfers.on_body = [&](const std::string&) { folder_at_body.push_back(folder_names(downloads)); };
        std::vector<Status> answers;
        // Every callback runs on the test thread, from run_all or run_held_tasks, so answers needs
        // no lock.
        download_file(app, "https://h/a", "a.bin", announce, [&](Status s) { answers.push_back(std::move(s)); });
        download_file(app, "https://h/b", "b.bin", announce, [&](Status s) { answers.push_back(std::move(s)); });

        transfers.run_all(c.status);
        // Both bodies went through the one thread while the first file's
        // finishing still waited: nothing was named in between.
        EXPECT_EQ(folder_at_body, (std::vector<std::vector<std::string>>{{}, {}}));
        EXPECT_TRUE(folder_names(downloads).empty());
        EXPECT_TRUE(answers.empty()) << "answered before the file was finished";

        // The finishing tasks, then the announcements they start.
        for (int round = 0; round < 4 && answers.size() < 2; ++round) app->run_held_tasks();
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(folder_names(downloads), c.saved);
        for (const Status& answer : answers) {
            EXPECT_EQ(answer.has_value(), !c.saved.empty());
        }
        if (!c.saved.empty()) {
            EXPECT_EQ(read_file_bytes(downloads / "b.bin"), "https://h/b");
        }
    }
    // Turns task holding off again once the cases are done.
    app->hold_tasks = false;
}

}  // namespace
}  // namespace quelm
