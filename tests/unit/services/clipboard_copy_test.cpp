/*
 * Exercises copy_file_to_clipboard. It fetches a URL through the HTTP port and refuses an empty,
 * 204 or failing response. It then stores the body in a clipboard folder under the local app data
 * folder and hands the stored path to the main thread, which sets the clipboard and gives the
 * single answer. The fixture plugs fake folders, HTTP and clipboard into an app whose posted work
 * runs at once. The last tests swap in apps that queue or drop that work, to check when the answer
 * comes and how often.
 */
#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

#include "services/clipboard_copy.h"
#include "services/download_names.h"
#include "support/answer_log.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_clipboard.h"
#include "support/fakes/fake_http_client.h"
#include "support/fakes/fake_known_folders.h"
#include "support/file_bytes.h"
#include "support/match_numbers.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::folder_names;
using testing::ok_response;
using testing::read_file_bytes;
using testing::write_file_bytes;

// Only the local data base is set, so a stored copy can only land under root/data, and that folder
// exists only once a copy gets past the download checks.
class ClipboardCopyTest : public ::testing::Test {
protected:
    // The fakes are wired in by address, so a test that changes folders, http or clipboard
    // afterwards changes what the next command sees.
    void SetUp() override {
        folders.local_base = root / "data";
        app->known_folders_port = &folders;
        app->http_port = &http;
        app->clipboard_port = &clipboard;
    }
    // The folder every stored copy must end up in; tests also put a plain file in its place to
    // make creating it fail.
    fs::path copies() const { return root / "data" / "com.quelm.app" / "clipboard"; }
    // The command's one answer, with the main thread running inline.
    Status copy(const std::string& url, const std::string& filename) {
        testing::AnswerLog<Status> log;
        copy_file_to_clipboard(app, url, filename, log.recorder());
        return log.only();
    }

    testing::TempFolder root;
    testing::FakeKnownFolders folders;
    testing::FakeHttpClient http;
    testing::FakeClipboard clipboard;
    std::shared_ptr<testing::InlineMainApp> app = std::make_shared<testing::InlineMainApp>();
};

// The name joins the process id, the milliseconds and the file name with hyphens. A clock one hour
// before 1970 gives 0 rather than a negative number, so 52 and that time give "52-0-report.pdf".
TEST(ClipboardTempFileName, JoinsProcessClockAndName) {
    EXPECT_EQ(clipboard_temp_file_name(52, 123, "report.pdf"), "52-123-report.pdf");
    auto before_1970 = std::chrono::system_clock::time_point{} - std::chrono::hours(1);
    EXPECT_EQ(clipboard_temp_file_name(52, unix_epoch_millis(before_1970), "report.pdf"), "52-0-report.pdf");
}

TEST_F(ClipboardCopyTest, StoresTheFileAndPutsItOnTheClipboard) {
    http.answer("https://h/r", ok_response("%PDF"));
    // The stored name's millisecond must fall between this reading and the one taken after the
    // copy.
    auto before = unix_epoch_millis(std::chrono::system_clock::now());
    ASSERT_TRUE(copy("https://h/r", "re:port.pdf"));
    auto after = unix_epoch_millis(std::chrono::system_clock::now());

    ASSERT_EQ(clipboard.files.size(), 1u);
    const auto& stored = clipboard.files[0];
    EXPECT_EQ(stored.parent_path(), copies());
    // The colon in "re:port.pdf" comes back as an underscore. match_numbers pulls out the two
    // numbers, which must be this process's id and a time inside the window.
    auto numbers = testing::match_numbers(stored.filename().string(), "#-#-re_port.pdf");
    ASSERT_TRUE(numbers) << stored;
    EXPECT_EQ((*numbers)[0], static_cast<std::uint64_t>(::getpid()));
    EXPECT_GE((*numbers)[1], before);
    EXPECT_LE((*numbers)[1], after);
    EXPECT_EQ(read_file_bytes(stored), "%PDF");
}

// Every refused response must leave no data folder and no clipboard call, so refusal comes before
// any folder is made. A 204 and a 200 with an empty body give the same error.
TEST_F(ClipboardCopyTest, RefusesBeforeWritingAnything) {
    http.answer("https://h/204", ok_response("", 204));
    http.answer("https://h/empty", ok_response(""));
    http.answer("https://h/404", ok_response("missing", 404));
    http.answer("https://h/cut", std::unexpected(std::string("request or response body error")));
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/204", "파일이 비어 있습니다"},
        {"https://h/empty", "파일이 비어 있습니다"},
        {"https://h/404", "파일 불러오기 실패: HTTP 404 Not Found"},
        {"https://h/cut", "request or response body error"},
    };
    for (const auto& [url, error] : cases) {
        EXPECT_EQ(copy(url, "a.bin"), std::unexpected(std::string(error))) << url;
    }
    EXPECT_FALSE(fs::exists(root / "data"));
    EXPECT_TRUE(clipboard.files.empty());
}

TEST_F(ClipboardCopyTest, NamesTheFailedFolderStep) {
    http.answer("https://h/a", ok_response("A"));
    // With no local data folder, the lookup's own text is prefixed with the step that failed.
    folders.local_base.reset();
    EXPECT_EQ(copy("https://h/a", "a"), std::unexpected(std::string("cache dir 조회 실패: unknown path")));

    folders.local_base = root / "data";
    // A plain file sits where the clipboard folder belongs, so creating it fails; only the prefix
    // is fixed, since the rest is the system's text.
    fs::create_directories(copies().parent_path());
    write_file_bytes(copies(), "a file in the folder's place");
    auto answer = copy("https://h/a", "a");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("cache dir 생성 실패: ")) << answer.error();
    EXPECT_TRUE(clipboard.files.empty());
}

// The clipboard's failure text is the answer as it stands, yet the stored file stays and still
// holds the downloaded bytes.
TEST_F(ClipboardCopyTest, AClipboardFailureIsTheAnswerAndTheCopyStays) {
    http.answer("https://h/a", ok_response("A"));
    clipboard.answer = std::unexpected(std::string("클립보드 열기 실패: no display"));
    EXPECT_EQ(copy("https://h/a", "a"), std::unexpected(std::string("클립보드 열기 실패: no display")));
    ASSERT_EQ(clipboard.files.size(), 1u);
    EXPECT_EQ(read_file_bytes(clipboard.files[0]), "A");
}

// The worker stores the copy and is free again; the main thread sets the
// clipboard when it runs, and the answer comes from there.
TEST_F(ClipboardCopyTest, TheMainThreadSetsTheClipboardAndAnswersWhileNoWorkerWaits) {
    http.answer("https://h/a", ok_response("A"));
    // FakeApp queues posted work until run_posted, so the worker's part and the main thread's part
    // can be watched apart.
    auto queued = std::make_shared<testing::FakeApp>();
    queued->known_folders_port = &folders;
    queued->http_port = &http;
    queued->clipboard_port = &clipboard;
    testing::AnswerLog<Status> log;

    copy_file_to_clipboard(queued, "https://h/a", "a", log.recorder());
    // Right after the call the file is stored, but there is no answer and no clipboard call yet.
    EXPECT_TRUE(log.answers().empty());
    EXPECT_TRUE(clipboard.files.empty());
    EXPECT_EQ(folder_names(copies()).size(), 1u);  // stored before the hand-over

    queued->run_posted();
    EXPECT_EQ(log.only(), ok());
    ASSERT_EQ(clipboard.files.size(), 1u);
    // A second run finds nothing left, so the answer stays single.
    queued->run_posted();
    EXPECT_EQ(log.answers().size(), 1u);
}

// The loop ended before it ran the hand-over: the page still hears, once.
TEST_F(ClipboardCopyTest, AMainLoopThatDropsTheWorkStillAnswersOnce) {
    class DroppingApp : public testing::FakeApp {
    public:
        // Posted work is thrown away unrun, so the clipboard step never happens.
        void post_to_main(std::function<void()>) override {}
    };
    http.answer("https://h/a", ok_response("A"));
    auto dropping = std::make_shared<DroppingApp>();
    dropping->known_folders_port = &folders;
    dropping->http_port = &http;
    dropping->clipboard_port = &clipboard;
    testing::AnswerLog<Status> log;
    copy_file_to_clipboard(dropping, "https://h/a", "a", log.recorder());
    // Even so, by the time the call returns there is exactly one answer, carrying the shutdown
    // text.
    EXPECT_EQ(log.only(), std::unexpected(std::string("클립보드 열기 실패: the application is shutting down")));
    EXPECT_TRUE(clipboard.files.empty());
}

// Fifty copies from one process run back to back, many within the same millisecond, yet each must
// keep its own file.
TEST_F(ClipboardCopyTest, CopiesWithinOneMillisecondDoNotReplaceEachOther) {
    constexpr int count = 50;
    for (int i = 0; i < count; ++i) http.answer("https://h/" + std::to_string(i), ok_response("copy " + std::to_string(i)));
    for (int i = 0; i < count; ++i) ASSERT_TRUE(copy("https://h/" + std::to_string(i), ""));

    // Fifty distinct paths and fifty folder entries show that no copy replaced another, and each
    // file holds its own body in call order.
    std::set<fs::path> distinct(clipboard.files.begin(), clipboard.files.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(folder_names(copies()).size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(read_file_bytes(clipboard.files[i]), "copy " + std::to_string(i));
        // An empty file name is accepted; the stored name then still contains this default part.
        EXPECT_TRUE(clipboard.files[i].filename().string().find("quelm-media") != std::string::npos);
    }
}

}  // namespace
}  // namespace quelm
