/*
 * Exercises the video transcode service against a fake sidecar launcher whose behaviour scripts
 * what each fake encoder process prints, writes to its last argument (the output path) and how it
 * ends. A test builds a FakeApp wired to that launcher, calls transcode_video directly or on its
 * own thread through RunningJob, and then checks the result, the encoder's argument list, the
 * progress events, the files left in the temporary folder and the global job registry. The fixture
 * points TMPDIR at a per-test folder, so left_behind sees every file the service made. Cancel
 * tests need the job to be registered in transcode_jobs() before cancel_transcode is called. The
 * argument, name and registry tests call the helpers directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>

#include "base/base64.h"
#include "services/transcode_jobs.h"
#include "services/transcode_temp_files.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_sidecar_launcher.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;
using testing::FakeProcess;
using testing::FakeSidecarLauncher;
using Kind = SidecarEvent::Kind;

using testing::read_file_bytes;
using testing::write_file_bytes;

// An encoder that reports a 10 s input, two progress lines and writes its output.
void encode_ok(FakeProcess& p, const std::string& output = "MP4-BYTES") {
    // The 10 s duration is 10,000,000 us, so the progress lines below give 2,500,000 / 10,000,000
    // = 25 and 50 percent.
    p.emit(Kind::Stderr, "  Duration: 00:00:10.00, start: 0.000000\n");
    p.emit(Kind::Stdout, "out_time_us=2500000\nprogress=continue\n");
    p.emit(Kind::Stdout, "out_time_us=5000000\n");
    // The output path is the last of the 25 arguments, and the 9 bytes written here become
    // size_after; it is written before the clean exit so the service finds a non-empty output.
    write_file_bytes(p.args.back(), output);
    p.terminate(0);
}

// Every test gets its own system temporary folder.
class TranscodeJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is kept so TearDown can restore it, because setenv changes the whole
        // process's environment.
        if (const char* old = std::getenv("TMPDIR")) m_old_tmpdir = old;
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    void TearDown() override {
        // When no TMPDIR was set before, it is unset again rather than left pointing at this
        // test's folder.
        if (m_old_tmpdir)
            ::setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Each call gives a fresh FakeApp, so events() holds only this test's events; the launcher is
    // only pointed to, so it must outlive every use of the app.
    std::shared_ptr<testing::FakeApp> app_with(FakeSidecarLauncher& launcher) {
        auto app = std::make_shared<testing::FakeApp>();
        app->sidecar_port = &launcher;
        return app;
    }

    static TranscodeRequest request(std::string job_id, std::string src = "video bytes", std::string ext = "webm",
                                    std::string codec = "libx264") {
        // The source is base64-encoded because the service decodes it; "video bytes" is 11 bytes,
        // the size_before the tests expect, and 720 is the height cap that ends up in the scale
        // filter.
        return {std::move(job_id), base64_encode(src), std::move(ext), 720, std::move(codec)};
    }

    // Every file left in the temporary folder, relative to it.
    std::vector<std::string> left_behind() const {
        std::vector<std::string> names;
        // The walk is recursive, so files inside a job's private folder count, and so does the
        // folder itself: an empty list means the folder was removed too.
        for (const auto& entry : fs::recursive_directory_iterator(m_tmp))
            names.push_back(fs::relative(entry.path(), m_tmp).string());
        return names;
    }

    static std::vector<double> percents(const testing::FakeApp& app) {
        std::vector<double> values;
        // at() throws on an event without "percent", so this assumes every event the app saw is a
        // progress event.
        for (const auto& e : app.events()) values.push_back(e.payload.at("percent").get<double>());
        return values;
    }

    // m_temp is declared before m_tmp so that it exists when m_tmp is initialised from its path.
    testing::TempFolder m_temp;
    fs::path m_tmp = m_temp.path();
    std::optional<std::string> m_old_tmpdir;
};

TEST(TranscodeArgs, TheTwentyFiveArgumentsInOrder) {
    // Index 3 is the input, 8 the codec and 24 the output; the tests below read the encoder's
    // arguments at these positions.
    EXPECT_EQ(transcode_ffmpeg_args("/t/in.webm", 720, "-f", "/t/out.mp4"),
              (std::vector<std::string>{"-format_whitelist", "mov,matroska,webm,avi,asf,flv,mpeg,mpegts,ogg", "-i",
                                        "/t/in.webm", "-y", "-vf", "scale=-2:'min(720,ih)'", "-c:v", "-f",
                                        "-b:v", "1500k", "-maxrate", "2000k", "-bufsize", "3M", "-c:a", "aac", "-b:a",
                                        "128k", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats",
                                        "/t/out.mp4"}));
    // The largest 32-bit unsigned height is written out in full, with no wrap, in the -vf value at
    // index 6.
    EXPECT_EQ(transcode_ffmpeg_args("a", 4294967295u, "", "b")[6], "scale=-2:'min(4294967295,ih)'");
}

TEST(TranscodeNames, SafeNameParts) {
    // Each character outside letters, digits, '-' and '_' becomes one '_', counted per UTF-8
    // character rather than per byte: a two-, three- or four-byte character gives one '_', as does
    // an invalid byte, a NUL or a dot.
    const std::pair<std::string, std::string> cases[] = {
        {"../x", "___x"},
        {"a:b", "a_b"},
        {"a/b\\c", "a_b_c"},
        {std::string("a\0b", 3), "a_b"},
        {"-_09azAZ", "-_09azAZ"},
        {"\xc3\xa9t\xc3\xa9", "_t_"},  // one character, one "_"
        {"\xe6\x97\xa5\xf0\x9f\x8e\xac", "__"},
        {"a\xff" "b", "a_b"},
        {"a b.c", "a_b_c"},
        {"", ""},
    };
    for (const auto& [text, safe] : cases) EXPECT_EQ(safe_name_part(text), safe) << text;
    // Input names are "quel-src-" plus the safe id and the safe extension; output names always end
    // in ".mp4".
    EXPECT_EQ(transcode_input_name("../x", "mp4"), "quel-src-___x.mp4");
    EXPECT_EQ(transcode_input_name("j", "a:b"), "quel-src-j.a_b");
    EXPECT_EQ(transcode_output_name("../x"), "quel-out-___x.mp4");
}

TEST_F(TranscodeJobsTest, RunsTheEncoderAndAnswersItsOutput) {
    struct Seen {
        std::string input;
        unsigned input_mode = 0, folder_mode = 0;
    } seen;
    FakeSidecarLauncher launcher([](FakeProcess& p) {
        // The 20 ms sleep makes the duration_ms >= 20 check below hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        encode_ok(p);
    });
    // on_spawn reads the input through args[3] as the process starts, so the file and its modes
    // are those the service made before spawning; the 07777 mask keeps only the permission and
    // special bits.
    launcher.on_spawn = [&](FakeProcess& p) {
        struct stat info {};
        seen.input = read_file_bytes(p.args[3]);
        ::lstat(p.args[3].c_str(), &info);
        seen.input_mode = info.st_mode & 07777;
        ::lstat(fs::path(p.args[3]).parent_path().c_str(), &info);
        seen.folder_mode = info.st_mode & 07777;
    };
    auto app = app_with(launcher);

    // The id "../x" goes into file names only in its safe form, while the events keep it
    // unchanged.
    auto result = transcode_video(app, request("../x", "video bytes", "mp4"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->out_b64, base64_encode("MP4-BYTES"));
    EXPECT_EQ(result->size_before, 11u);
    EXPECT_EQ(result->size_after, 9u);
    EXPECT_GE(result->duration_ms, 20u);

    // The input went to a private folder directly in the temporary folder,
    // under its safe name, readable by the user alone.
    auto args = launcher.processes().at(0)->args;
    ASSERT_EQ(args.size(), 25u);
    fs::path input = args[3], output = args[24];
    EXPECT_EQ(input.filename(), "quel-src-___x.mp4");
    EXPECT_EQ(output.filename(), "quel-out-___x.mp4");
    EXPECT_EQ(input.parent_path(), output.parent_path());
    EXPECT_EQ(input.parent_path().parent_path(), m_tmp);
    EXPECT_EQ(seen.input, "video bytes");
    EXPECT_EQ(seen.input_mode, 0600u);
    EXPECT_EQ(seen.folder_mode, 0700u);
    EXPECT_EQ(args[8], "libx264");

    // Progress from the reader, then the final 100; the id is unchanged.
    EXPECT_EQ(percents(*app), (std::vector<double>{25.0, 50.0, 100.0}));
    for (const auto& e : app->events()) {
        EXPECT_EQ(e.name, "transcode-progress");
        EXPECT_EQ(e.payload.at("jobId"), "../x");
    }
    EXPECT_TRUE(left_behind().empty());
    EXPECT_EQ(transcode_jobs().size(), 0u);
}

TEST_F(TranscodeJobsTest, OptionLikeCodecStaysOneArgument) {
    FakeSidecarLauncher launcher([](FakeProcess& p) { encode_ok(p); });
    auto app = app_with(launcher);
    // An option-like codec stays one argv element, in the codec slot between "-c:v" and "-b:v".
    ASSERT_TRUE(transcode_video(app, request("j", "v", "mp4", "-f")).has_value());
    auto args = launcher.processes().at(0)->args;
    ASSERT_EQ(args.size(), 25u);
    EXPECT_EQ(args[7], "-c:v");
    EXPECT_EQ(args[8], "-f");
    EXPECT_EQ(args[9], "-b:v");
}

// The exit status decides first: whatever a failed encoder wrote is never
// answered. A clean exit is then judged by its output file.
TEST_F(TranscodeJobsTest, OutcomeIsDecidedByTheExitStatusThenTheOutput) {
    struct Case {
        const char* name;
        FakeSidecarLauncher::Behaviour behaviour;
        std::optional<std::string> error;  // none: a normal result
    };
    // Each behaviour reports a 10 s duration and 50 percent, optionally writes the output, then
    // ends with the given code or signal; giving neither means an end with no exit status.
    auto writes_then = [](std::optional<std::string> output, std::optional<int> code, std::optional<int> signal = {}) {
        return [=](FakeProcess& p) {
            p.emit(Kind::Stderr, "Duration: 00:00:10.00, x\n");
            p.emit(Kind::Stdout, "out_time_us=5000000\n");
            if (output) write_file_bytes(p.args.back(), *output);
            p.terminate(code, signal);
        };
    };
    const Case cases[] = {
        {"clean exit with output", writes_then("partial", 0), std::nullopt},
        {"failure exit with output", writes_then("partial", 1), "인코딩 실패: ffmpeg exited with code 1"},
        {"failure exit, no output", writes_then(std::nullopt, 1), "인코딩 실패: ffmpeg exited with code 1"},
        {"killed after writing", writes_then("partial", std::nullopt, 9), "인코딩 실패: ffmpeg exited with signal 9"},
        {"crashed, no output", writes_then(std::nullopt, std::nullopt, 11), "인코딩 실패: ffmpeg exited with signal 11"},
        {"no exit status", writes_then("partial", std::nullopt), "인코딩 실패: ffmpeg ended without an exit status"},
        {"channel closed without termination",
         [](FakeProcess& p) {
             p.emit(Kind::Stderr, "Duration: 00:00:10.00, x\n");
             p.emit(Kind::Stdout, "out_time_us=5000000\n");
             write_file_bytes(p.args.back(), "partial");
             // Closing the channel without a termination event gives the same error as a
             // termination that has no status.
             p.close();
         },
         "인코딩 실패: ffmpeg ended without an exit status"},
        {"clean exit, no output", writes_then(std::nullopt, 0),
         "ffmpeg 출력 파일 읽기 실패 (인코딩 실패 가능성): No such file or directory (os error 2)"},
        {"clean exit, empty output", writes_then("", 0), "ffmpeg 출력 파일 비어있음 — 인코딩 실패"},
    };
    // Each case gets a fresh launcher and app, so its events and files are judged alone.
    for (const auto& c : cases) {
        FakeSidecarLauncher launcher(c.behaviour);
        auto app = app_with(launcher);
        auto result = transcode_video(app, request("job"));
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name;
            // The 50 from the encoder is still sent; a failed job only loses the final 100.
            EXPECT_EQ(percents(*app), (std::vector<double>{50.0})) << c.name;  // no 100 for a failed job
        } else {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
            EXPECT_EQ(result->out_b64, base64_encode("partial"));
            EXPECT_EQ(percents(*app), (std::vector<double>{50.0, 100.0})) << c.name;
        }
        EXPECT_TRUE(left_behind().empty()) << c.name;
    }
}

TEST_F(TranscodeJobsTest, ErrorsBeforeTheEncoderRuns) {
    FakeSidecarLauncher launcher([](FakeProcess& p) { encode_ok(p); });
    auto app = app_with(launcher);

    auto bad = request("j");
    // The data-URL prefix is not stripped, so the decoder rejects the ':' at offset 4.
    bad.src_b64 = "data:video/mp4;base64,AAAA";
    EXPECT_EQ(transcode_video(app, bad).error(), "base64 디코딩 실패: Invalid symbol 58, offset 4.");
    // Three characters are not a whole base64 group, so decoding fails on the padding.
    bad.src_b64 = "AAA";
    EXPECT_EQ(transcode_video(app, bad).error(), "base64 디코딩 실패: Invalid padding");
    EXPECT_TRUE(left_behind().empty());

    // A name part too long for the file system.
    EXPECT_EQ(transcode_video(app, request(std::string(300, 'j'))).error(),
              "임시 입력 파일 작성 실패: File name too long (os error 36)");
    EXPECT_TRUE(left_behind().empty());

    // resolve_error and spawn_error make the launcher fail before any process exists; these two
    // jobs leave their inputs j and k behind.
    launcher.resolve_error = "current executable path has no parent";
    EXPECT_EQ(transcode_video(app, request("j")).error(),
              "ffmpeg sidecar 미등록: current executable path has no parent");
    launcher.resolve_error.reset();
    launcher.spawn_error = "No such file or directory (os error 2)";
    EXPECT_EQ(transcode_video(app, request("k")).error(), "ffmpeg 실행 실패: No such file or directory (os error 2)");

    // The input stays when the encoder could not be resolved or started.
    std::vector<std::string> kept;
    // Only regular files are kept, so the private folders do not enter the comparison; only file
    // names are compared.
    for (const auto& path : left_behind())
        if (fs::is_regular_file(m_tmp / path)) kept.push_back(fs::path(path).filename().string());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"quel-src-j.webm", "quel-src-k.webm"}));
    EXPECT_TRUE(launcher.processes().empty());
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(transcode_jobs().size(), 0u);
}

TEST_F(TranscodeJobsTest, TemporaryFolderThatCannotBeUsed) {
    ::setenv("TMPDIR", (m_tmp / "missing").c_str(), 1);
    FakeSidecarLauncher launcher([](FakeProcess& p) { encode_ok(p); });
    auto app = app_with(launcher);
    auto result = transcode_video(app, request("j"));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("임시 입력 파일 작성 실패: ")) << result.error();
}

TEST_F(TranscodeJobsTest, EmptyInputRunsAsUsual) {
    FakeSidecarLauncher launcher([](FakeProcess& p) {
        EXPECT_EQ(read_file_bytes(p.args[3]), "");
        encode_ok(p);
    });
    auto app = app_with(launcher);
    auto job = request("j");
    // An empty base64 string decodes to zero bytes, and the encoder still runs on an empty input.
    job.src_b64 = "";
    auto result = transcode_video(app, job);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->size_before, 0u);
}

// An encoder that runs until it is killed, writing `partial` if given.
FakeSidecarLauncher::Behaviour encode_until_killed(std::optional<std::string> partial) {
    return [partial](FakeProcess& p) {
        p.emit(Kind::Stderr, "Duration: 00:01:00.00, start: 0\n");
        if (partial) write_file_bytes(p.args.back(), *partial);
        p.emit(Kind::Stdout, "out_time_us=6000000\n");
        // Without a kill within 20 s the encoder exits cleanly, so a job that is never cancelled
        // still ends.
        if (p.wait_for_kill(std::chrono::seconds(20)))
            p.terminate(std::nullopt, 9);
        else
            p.terminate(0);
    };
}

// Starts a job on its own thread and waits until it is registered.
struct RunningJob {
    RunningJob(std::shared_ptr<testing::FakeApp> app, TranscodeRequest req, FakeSidecarLauncher& launcher,
               std::size_t spawned_before)
        : thread([this, app, req] { result = transcode_video(app, req); }) {
        // The wait ends only once a new process has been spawned beyond spawned_before and the
        // registry holds an entry, so cancel_transcode finds the job.
        while (launcher.processes().size() <= spawned_before || transcode_jobs().size() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::optional<Result<TranscodeResult>> result;
    std::thread thread;
};

// Whatever the killed encoder had written, the job fails and deletes it.
TEST_F(TranscodeJobsTest, CancelKillsTheEncoderAndFailsTheJob) {
    // No output, an empty one and a partial one must all end in the same cancelled error.
    const std::optional<std::string> partials[] = {std::nullopt, "", "half an mp4"};
    for (const auto& partial : partials) {
        FakeSidecarLauncher launcher(encode_until_killed(partial));
        auto app = app_with(launcher);
        RunningJob job(app, request("cancel-me"), launcher, 0);
        EXPECT_TRUE(cancel_transcode("cancel-me").has_value());
        job.thread.join();
        EXPECT_EQ(launcher.processes().at(0)->kills(), 1);
        // Nothing left to cancel.
        EXPECT_TRUE(cancel_transcode("cancel-me").has_value());
        EXPECT_EQ(launcher.processes().at(0)->kills(), 1);
        ASSERT_TRUE(job.result);
        ASSERT_FALSE(job.result->has_value());
        EXPECT_EQ(job.result->error(), "인코딩 실패: cancelled by cancel_transcode");
        EXPECT_EQ(percents(*app), (std::vector<double>{10.0}));
        EXPECT_TRUE(left_behind().empty());
        EXPECT_EQ(transcode_jobs().size(), 0u);
    }
}

// The cancel reaches the job even when its encoder had just exited cleanly:
// the page asked for no result.
TEST_F(TranscodeJobsTest, CancelAfterACleanExitStillFailsTheJob) {
    // The encoder writes its whole output and signals, then waits until the cancel is issued
    // before exiting cleanly, so the cancel lands while the job is still registered.
    std::promise<void> exited;
    std::promise<void> cancelled;
    FakeSidecarLauncher launcher([&](FakeProcess& p) {
        write_file_bytes(p.args.back(), "whole mp4");
        exited.set_value();
        cancelled.get_future().wait();
        p.terminate(0);
    });
    auto app = app_with(launcher);
    RunningJob job(app, request("late"), launcher, 0);
    exited.get_future().wait();
    EXPECT_TRUE(cancel_transcode("late").has_value());
    cancelled.set_value();
    job.thread.join();
    ASSERT_FALSE(job.result->has_value());
    EXPECT_EQ(job.result->error(), "인코딩 실패: cancelled by cancel_transcode");
    EXPECT_TRUE(left_behind().empty());
}

TEST_F(TranscodeJobsTest, CancelOfAnUnknownOrFinishedJobAnswersNull) {
    EXPECT_TRUE(cancel_transcode("never-started").has_value());
    FakeSidecarLauncher launcher([](FakeProcess& p) { encode_ok(p); });
    auto app = app_with(launcher);
    ASSERT_TRUE(transcode_video(app, request("done")).has_value());
    EXPECT_TRUE(cancel_transcode("done").has_value());
    // A finished job is no longer registered, so cancelling it kills nothing.
    EXPECT_EQ(launcher.processes().at(0)->kills(), 0);
    // Ids compare exactly.
    FakeSidecarLauncher long_launcher(encode_until_killed(std::nullopt));
    auto long_app = app_with(long_launcher);
    RunningJob job(long_app, request("Job"), long_launcher, 0);
    // Ids differing in case or by a trailing space do not match; only the exact id at 364 kills
    // the encoder and lets the thread end.
    EXPECT_TRUE(cancel_transcode("job").has_value());
    EXPECT_TRUE(cancel_transcode("Job ").has_value());
    EXPECT_EQ(long_launcher.processes().at(0)->kills(), 0);
    EXPECT_TRUE(cancel_transcode("Job").has_value());
    job.thread.join();
}

TEST_F(TranscodeJobsTest, FailedKillIsReportedAndTheEntryIsGone) {
    FakeSidecarLauncher launcher([](FakeProcess& p) {
        p.wait_for_kill(std::chrono::milliseconds(300));
        write_file_bytes(p.args.back(), "done");
        p.terminate(0);
    });
    // With kill failing, cancel answers the kill error, yet the entry is gone and a second cancel
    // succeeds.
    launcher.kill_error = "Operation not permitted (os error 1)";
    auto app = app_with(launcher);
    RunningJob job(app, request("stubborn"), launcher, 0);
    EXPECT_EQ(cancel_transcode("stubborn").error(), "ffmpeg kill 실패: Operation not permitted (os error 1)");
    EXPECT_EQ(transcode_jobs().size(), 0u);
    EXPECT_TRUE(cancel_transcode("stubborn").has_value());
    job.thread.join();
    // The failed kill does not fail the job: after its 300 ms wait the encoder exits cleanly and
    // the job answers its output.
    EXPECT_TRUE(job.result->has_value());
}

TEST_F(TranscodeJobsTest, TwoJobsUnderOneIdKeepTheirOwnFilesAndBothAreCancelled) {
    FakeSidecarLauncher launcher([](FakeProcess& p) {
        // Each writes its own input back as output.
        write_file_bytes(p.args.back(), read_file_bytes(p.args[3]));
        p.wait_for_kill(std::chrono::seconds(20));
        p.terminate(std::nullopt, 9);
    });
    auto app = app_with(launcher);
    RunningJob first(app, request("same", "first input"), launcher, 0);
    RunningJob second(app, request("same", "second input"), launcher, 1);
    while (transcode_jobs().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto processes = launcher.processes();
    EXPECT_NE(processes[0]->args[3], processes[1]->args[3]);
    EXPECT_NE(processes[0]->args[24], processes[1]->args[24]);

    // One cancel under the shared id kills both encoders.
    EXPECT_TRUE(cancel_transcode("same").has_value());
    first.thread.join();
    second.thread.join();
    EXPECT_EQ(processes[0]->kills(), 1);
    EXPECT_EQ(processes[1]->kills(), 1);
    for (const auto* job : {&first, &second}) {
        ASSERT_FALSE(job->result->has_value());
        EXPECT_EQ(job->result->error(), "인코딩 실패: cancelled by cancel_transcode");
    }
    EXPECT_TRUE(left_behind().empty());
}

TEST(TranscodeJobRegistry, PoisonedLockRefusesCancelAndRegistersNothing) {
    TranscodeJobRegistry registry;
    struct NoKill : SidecarChild {
        Status kill() override { return {}; }
    };
    std::unique_ptr<SidecarChild> child = std::make_unique<NoKill>();
    // On success add moves the child out of the caller's pointer and returns a ticket.
    auto ticket = registry.add("a", child);
    ASSERT_TRUE(ticket);
    EXPECT_FALSE(child);
    // Once poisoned, add refuses and leaves ownership with the caller, cancel answers the lock
    // error, and remove does nothing, so the size stays 1.
    registry.poison();
    std::unique_ptr<SidecarChild> other = std::make_unique<NoKill>();
    EXPECT_FALSE(registry.add("b", other));
    EXPECT_TRUE(other);  // stays with the caller
    EXPECT_EQ(registry.cancel("a").error(), "registry lock 실패: poisoned lock: another task failed inside");
    registry.remove("a", *ticket);  // ignored
    EXPECT_EQ(registry.size(), 1u);
}

// Many jobs at once, with cancels racing their ends; run under
// ThreadSanitizer too.
TEST_F(TranscodeJobsTest, ConcurrentJobsAndRacingCancels) {
    // Ids cycle over "race-0" to "race-7", so three jobs share each id.
    constexpr int JOBS = 24;
    FakeSidecarLauncher launcher([](FakeProcess& p) {
        p.emit(Kind::Stderr, "Duration: 00:00:01.00, x\n");
        // The hash of the input path picks 0 to 4 progress steps, so jobs end at different times;
        // each step polls for a kill for 1 ms.
        auto steps = std::hash<std::string>{}(p.args[3]) % 5;
        for (std::size_t i = 0; i < steps; ++i) {
            p.emit(Kind::Stdout, "out_time_us=" + std::to_string(i * 200000) + "\n");
            if (p.wait_for_kill(std::chrono::milliseconds(1))) {
                p.terminate(std::nullopt, 9);
                return;
            }
        }
        write_file_bytes(p.args.back(), "out");
        p.terminate(0);
    });
    auto app = app_with(launcher);
    std::vector<std::optional<Result<TranscodeResult>>> results(JOBS);
    std::vector<std::thread> threads;
    for (int i = 0; i < JOBS; ++i)
        threads.emplace_back([&, i] { results[i] = transcode_video(app, request("race-" + std::to_string(i % 8))); });
    std::vector<std::thread> cancellers;
    for (int c = 0; c < 4; ++c)
        cancellers.emplace_back([c] {
            // Seeding with c makes each canceller's id sequence repeatable.
            std::mt19937 rng(c);
            for (int k = 0; k < 200; ++k) {
                EXPECT_TRUE(cancel_transcode("race-" + std::to_string(rng() % 8)).has_value());
                std::this_thread::yield();
            }
        });
    for (auto& t : threads) t.join();
    for (auto& t : cancellers) t.join();
    // Each job either succeeds or fails with the cancelled error, whichever way its race went.
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        if (!r->has_value()) {
            EXPECT_EQ(r->error(), "인코딩 실패: cancelled by cancel_transcode");
        }
    }
    EXPECT_EQ(transcode_jobs().size(), 0u);
    EXPECT_TRUE(left_behind().empty());
}

}  // namespace
}  // namespace quelm
