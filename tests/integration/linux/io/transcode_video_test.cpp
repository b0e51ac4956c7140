/*
 * Runs transcode_video and cancel_transcode against the system's /usr/bin/ffmpeg, reached through
 * a sidecar folder that holds a symlink to it, and checks the returned MP4 with ffprobe. SetUp
 * points TMPDIR at a private folder so each test can check that a job leaves no temporary files.
 * It also gives the FakeApp a sidecar launcher bound to that folder. The tests read the progress
 * events the FakeApp records. Clips come from ffmpeg's lavfi test sources. Other tests stop an
 * encoder halfway, send playlists naming local files, or replace the symlink with a shell script
 * that is missing, fails or writes nothing.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "base/base64.h"
#include "linux/io/posix_sidecar_launcher.h"
#include "services/transcode_jobs.h"
#include "support/fakes/fake_app.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using linux_shell::make_linux_sidecar_launcher;
namespace fs = std::filesystem;
using testing::read_file_bytes;

// Runs a shell command and returns everything it wrote to stdout, or an empty string if popen
// fails; the exit status is not looked at.
std::string run_capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// A clip made by ffmpeg itself: test pattern and a tone.
fs::path make_clip(const fs::path& folder, int seconds, const char* size) {
    // Named by length and size, so clips of different shapes in one folder do not collide.
    auto path = folder / ("clip-" + std::to_string(seconds) + "-" + size + ".mp4");
    // -f lavfi builds the video from testsrc and the audio from sine; -shortest ends at the
    // shorter stream and -y overwrites an existing file.
    std::string command = "/usr/bin/ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=duration=" +
                          std::to_string(seconds) + ":size=" + size + ":rate=25 -f lavfi -i sine=duration=" +
                          std::to_string(seconds) + " -c:v libx264 -preset ultrafast -c:a aac -shortest -y '" +
                          path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
}

// Prints only the values of the requested entries, one per line without keys, e.g. 480 and 360 for
// width,height.
std::string probe(const fs::path& file, const char* entries) {
    return run_capture("/usr/bin/ffprobe -v error -show_entries " + std::string(entries) +
                       " -of default=noprint_wrappers=1:nokey=1 '" + file.string() + "'");
}

// The encoder's own children of this process, if any are left.
int child_processes() {
    // Reads pid, command name, state and parent pid from each /proc/<pid>/stat and counts this
    // process's children that are not zombies.
    int count = 0;
    auto me = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state, ppid;
        // Entries of /proc that are not processes have no stat file, so the read fails and they
        // are skipped.
        if (stat >> pid >> name >> state >> ppid && ppid == me && state != "Z") ++count;
    }
    return count;
}

class TranscodeVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tmp = m_root / "tmp";
        m_sidecars = m_root / "bin";
        m_clips = m_root / "clips";
        for (const auto& d : {m_tmp, m_sidecars, m_clips}) fs::create_directories(d);
        // The launcher looks for ffmpeg in m_sidecars, where this symlink leads to the system
        // encoder.
        fs::create_symlink("/usr/bin/ffmpeg", m_sidecars / "ffmpeg");
        m_launcher = make_linux_sidecar_launcher(m_sidecars);
        m_app = std::make_shared<testing::FakeApp>();
        // The job spawns ffmpeg through this launcher; TMPDIR is then set to m_tmp so the job's
        // temporary files land where left_in_tmp can list them.
        m_app->sidecar_port = m_launcher.get();
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
    }

    void use_stand_in(const std::string& script) {
        // The symlink is removed first; writing to its path would otherwise open /usr/bin/ffmpeg
        // through the link.
        fs::remove(m_sidecars / "ffmpeg");
        std::ofstream(m_sidecars / "ffmpeg") << "#!/bin/sh\n" << script << "\n";
        fs::permissions(m_sidecars / "ffmpeg", fs::perms::owner_all);
    }

    TranscodeRequest request(const fs::path& clip, std::uint32_t height, std::string job_id = "job-1",
                             std::string codec = "libx264") {
        // Aggregate order: job id, input bytes as base64, the input's extension, target height,
        // codec.
        return {std::move(job_id), base64_encode(read_file_bytes(clip)), "mp4", height, std::move(codec)};
    }

    std::vector<double> percents() const {
        std::vector<double> values;
        // Every recorded event must be a progress event; its percent values are collected in
        // order.
        for (const auto& e : m_app->events()) {
            EXPECT_EQ(e.name, "transcode-progress");
            values.push_back(e.payload.at("percent").get<double>());
        }
        return values;
    }

    std::vector<std::string> left_in_tmp() const {
        std::vector<std::string> names;
        // Lists everything left under TMPDIR, folders included, as full paths.
        for (const auto& entry : fs::recursive_directory_iterator(m_tmp)) names.push_back(entry.path().string());
        return names;
    }

    testing::TempFolder m_temp;
    fs::path m_root = m_temp.path(), m_tmp, m_sidecars, m_clips;
    std::unique_ptr<SidecarLauncher> m_launcher;
    std::shared_ptr<testing::FakeApp> m_app;
};

TEST_F(TranscodeVideoTest, AnswersAPlayableMp4NoTallerThanAskedWithRisingProgress) {
    auto clip = make_clip(m_clips, 3, "640x480");
    // A 640x480 clip asked for 360 comes back 480x360, keeping its aspect; asked for 1080 it stays
    // 640x480 and is never enlarged.
    const std::pair<std::uint32_t, const char*> heights[] = {{360, "480\n360\n"}, {1080, "640\n480\n"}};
    for (const auto& [target, expected_size] : heights) {
        // A fresh FakeApp per height keeps each job's progress events apart.
        m_app = std::make_shared<testing::FakeApp>();
        m_app->sidecar_port = m_launcher.get();
        auto result = transcode_video(m_app, request(clip, target));
        ASSERT_TRUE(result.has_value()) << result.error();
        // size_before is the input's byte count, and size_after must match the decoded output.
        EXPECT_EQ(result->size_before, fs::file_size(clip));

        auto out = m_clips / ("out-" + std::to_string(target) + ".mp4");
        auto bytes = base64_decode(result->out_b64).value();
        EXPECT_EQ(result->size_after, bytes.size());
        std::ofstream(out, std::ios::binary) << bytes;
        EXPECT_EQ(probe(out, "stream=width,height -select_streams v:0"), expected_size);
        EXPECT_EQ(probe(out, "stream=codec_name"), "h264\naac\n");
        // The duration must be within 0.2 s of the clip's 3 s.
        EXPECT_NEAR(std::stod(probe(out, "format=duration")), 3.0, 0.2);

        auto values = percents();
        // At least three events: some progress, a value near the end and the final 100.
        ASSERT_GE(values.size(), 3u);
        EXPECT_EQ(values.back(), 100.0);
        // Every value but the last lies in 0 to 99 and none falls below the one before it.
        for (std::size_t i = 0; i + 1 < values.size(); ++i) {
            EXPECT_GE(values[i], 0.0);
            EXPECT_LE(values[i], 99.0);
            if (i > 0) {
                EXPECT_GE(values[i], values[i - 1]);
            }
        }
        // The value before the final 100 is at least 90, so progress does not jump from a low
        // value straight to 100.
        EXPECT_GE(values[values.size() - 2], 90.0);
        EXPECT_TRUE(left_in_tmp().empty());
    }
}

// The encoder of this process, once it runs.
std::optional<pid_t> encoder_pid() {
    // The same /proc scan as child_processes, but it returns the pid of the first live child.
    auto me = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state, ppid;
        if (stat >> pid >> name >> state >> ppid && ppid == me && state != "Z") return std::stoi(pid);
    }
    return std::nullopt;
}

// A job stopped at about 30 %, by a cancel or by a SIGKILL from outside,
// rejects: no 100, none of the half-written MP4 comes back, nothing is left.
TEST_F(TranscodeVideoTest, AnEncoderStoppedHalfwayFailsTheJob) {
    // A 30 s 1280x720 clip takes long enough to encode that the job can be stopped while it runs.
    auto clip = make_clip(m_clips, 30, "1280x720");
    struct Case {
        const char* name;
        std::function<void()> stop;
        std::string error;
    };
    // One case cancels by job id through the service; the other kills the encoder from outside, so
    // the job sees signal 9.
    const Case cases[] = {
        {"cancel", [] { EXPECT_TRUE(cancel_transcode("long").has_value()); },
         "인코딩 실패: cancelled by cancel_transcode"},
        {"SIGKILL",
         [] {
             auto pid = encoder_pid();
             ASSERT_TRUE(pid);
             ::kill(*pid, SIGKILL);
         },
         "인코딩 실패: ffmpeg exited with signal 9"},
    };
    for (const auto& c : cases) {
        m_app = std::make_shared<testing::FakeApp>();
        m_app->sidecar_port = m_launcher.get();
        // transcode_video blocks, so it runs on another thread while this one watches progress;
        // both cases use the id long.
        auto job = std::async(std::launch::async, [&] { return transcode_video(m_app, request(clip, 720, "long")); });
        auto reached = [&] {
            auto values = percents();
            return !values.empty() && values.back() >= 30.0;
        };
        // Polls every 10 ms for up to 120 s until progress reaches 30 %.
        for (int i = 0; i < 12000 && !reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(reached()) << c.name;
        // At this point exactly one child of this process is alive, the encoder.
        EXPECT_EQ(child_processes(), 1) << c.name;
        c.stop();
        auto result = job.get();
        EXPECT_EQ(child_processes(), 0) << c.name;
        // Whichever way the job was stopped, it is gone from the service's table once it answers.
        EXPECT_EQ(transcode_jobs().size(), 0u) << c.name;
        ASSERT_FALSE(result.has_value()) << c.name << ": a stopped encoder answered " << result->size_after << " bytes";
        EXPECT_EQ(result.error(), c.error) << c.name;
        auto values = percents();
        // No 100 was sent; the last progress value stays below 99.
        EXPECT_LT(values.back(), 99.0) << c.name;
        EXPECT_TRUE(left_in_tmp().empty()) << c.name;
        // Cancelling an id that no longer runs still succeeds.
        EXPECT_TRUE(cancel_transcode("long").has_value()) << c.name;
    }
}

TEST_F(TranscodeVideoTest, OptionLikeCodecReachesTheEncoderAsACodecName) {
    auto clip = make_clip(m_clips, 1, "320x240");
    // A codec of -f must reach ffmpeg as the codec's value, so the encoder rejects it and exits
    // with a code.
    auto result = transcode_video(m_app, request(clip, 240, "j", "-f"));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("인코딩 실패: ffmpeg exited with code ")) << result.error();
    // No progress event was sent for the failed run, and nothing was left behind.
    EXPECT_TRUE(percents().empty());
    EXPECT_TRUE(left_in_tmp().empty());
}

// A page's "video" that is a playlist or concat script naming a file of
// the user's must not make the encoder read that file into the answer.
TEST_F(TranscodeVideoTest, PlaylistsAndScriptsNamingLocalFilesAreRefused) {
    auto clip = make_clip(m_clips, 1, "320x240");
    // An MPEG-TS copy of the clip; the HLS playlist below names this file.
    auto secret = m_clips / "secret.ts";
    ASSERT_EQ(std::system(("/usr/bin/ffmpeg -nostdin -hide_banner -loglevel error -i '" + clip.string() +
                           "' -c copy -f mpegts -y '" + secret.string() + "'")
                              .c_str()),
              0);
    // An HLS playlist naming secret.ts by absolute path and an ffconcat script naming the clip,
    // each sent as the job's input bytes.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"hls", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + secret.string() + "\n#EXT-X-ENDLIST\n"},
        {"concat", "ffconcat version 1.0\nfile '" + clip.string() + "'\n"},
    };
    for (const auto& [kind, text] : inputs) {
        TranscodeRequest req{"job-" + kind, base64_encode(text), "mp4", 240, "libx264"};
        auto result = transcode_video(m_app, req);
        // Each must fail; an answer would mean the encoder followed a path found inside the input.
        EXPECT_FALSE(result.has_value()) << kind << ": the encoder read the file the input names";
    }
    EXPECT_TRUE(left_in_tmp().empty());
    // Containers the page does send still pass.
    auto webm = m_clips / "clip.webm";
    // VP8 in WebM made with libvpx, sent with the webm extension and a 120 target height.
    ASSERT_EQ(std::system(("/usr/bin/ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "
                           "testsrc=duration=1:size=320x240:rate=25 -c:v libvpx -deadline realtime -y '" +
                           webm.string() + "'")
                              .c_str()),
              0);
    auto result = transcode_video(m_app, TranscodeRequest{"job-webm", base64_encode(read_file_bytes(webm)), "webm", 120,
                                                          "libx264"});
    ASSERT_TRUE(result.has_value()) << result.error();
}

TEST_F(TranscodeVideoTest, MissingOrFailingSidecar) {
    struct Case {
        const char* name;
        std::optional<std::string> script;  // none: no sidecar at all
        std::string error;
        bool input_kept;
    };
    // The scripts use for last; do :; done to leave the final argument, the output path, in $last;
    // only the missing case leaves the job's folder and input behind.
    const Case cases[] = {
        {"missing", std::nullopt, "ffmpeg 실행 실패: No such file or directory (os error 2)", true},
        {"exits 1", "echo 'Duration: 00:00:01.00, x' >&2; exit 1", "인코딩 실패: ffmpeg exited with code 1", false},
        {"crashes", "kill -SEGV $$", "인코딩 실패: ffmpeg exited with signal 11", false},
        {"exits 0 without output", "exit 0",
         "ffmpeg 출력 파일 읽기 실패 (인코딩 실패 가능성): No such file or directory (os error 2)", false},
        {"empty output", "for last; do :; done; : > \"$last\"", "ffmpeg 출력 파일 비어있음 — 인코딩 실패", false},
    };
    for (const auto& c : cases) {
        // Each case replaces the ffmpeg entry with its script, or removes it for the missing case.
        if (c.script)
            use_stand_in(*c.script);
        else
            fs::remove(m_sidecars / "ffmpeg");
        // The input is not a video; what the sidecar does alone decides each case.
        TranscodeRequest req{"job", base64_encode("not really a video"), "webm", 720, "libx264"};
        auto result = transcode_video(m_app, req);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        auto left = left_in_tmp();
        if (c.input_kept) {
            ASSERT_EQ(left.size(), 2u) << c.name;  // the job's folder and its input
            // The kept input is named after the job id and extension, quel-src-job.webm; which of
            // the two entries it is depends on listing order.
            EXPECT_EQ(read_file_bytes(fs::path(left[0]).filename() == "quel-src-job.webm" ? left[0] : left[1]),
                      "not really a video");
            // The kept files are cleared so the next case starts from an empty TMPDIR.
            fs::remove_all(m_tmp);
            fs::create_directories(m_tmp);
        } else {
            EXPECT_TRUE(left.empty()) << c.name;
        }
    }
    // Across all cases, even the script that prints a Duration line, no progress event was sent.
    EXPECT_TRUE(percents().empty());
}

TEST_F(TranscodeVideoTest, FailureExitAfterWritingOutputIsAFailure) {
    // The script writes three bytes to its last argument, the output path, and then exits 1.
    use_stand_in("for last; do :; done; printf 'mp4' > \"$last\"; exit 1");
    auto result = transcode_video(m_app, {"j", base64_encode("x"), "mp4", 720, "libx264"});
    ASSERT_FALSE(result.has_value());
    // The failing exit decides the result even though an output file exists.
    EXPECT_EQ(result.error(), "인코딩 실패: ffmpeg exited with code 1");
    EXPECT_TRUE(percents().empty());
    EXPECT_TRUE(left_in_tmp().empty());
}

}  // namespace
}  // namespace quelm
