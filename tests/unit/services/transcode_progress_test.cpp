#include <gtest/gtest.h>

#include <deque>
#include <span>

#include "services/transcode_progress.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

struct TimeCase {
    const char* text;
    std::optional<std::uint64_t> micros;
};

const TimeCase TIME_CASES[] = {
    {"00:01:02.50", 62'500'000},
    {"01:00:00.00", 3'600'000'000},
    {"1:2:3.4", 3'723'040'000},   // one fraction digit counts hundredths
    {"00:00:05.123", 5'120'000},  // only two fraction characters count
    {"00:00:05.5", 5'050'000},
    {"00:00:05", 5'000'000},
    {"00:00:05.", std::nullopt},
    {"N/A", std::nullopt},
    {" 00 : 00 :05.00 ", 5'000'000},     // pieces are trimmed
    {"00:00:05 .00", std::nullopt},      // but not the seconds inside
    {"+1:+2:+3.+4", 3'723'040'000},      // one '+' each
    {"00:00:-5", std::nullopt},
    {"00:00", std::nullopt},
    {"00:00:00:00", std::nullopt},
    {"::", std::nullopt},
    {"00:00:05.1\xc3\xa9", std::nullopt},  // a digit and a non-ASCII letter
    {"00:00:05.12.99", 5'120'000},         // later sub-pieces are ignored
    {"\xe3\x80\x80" "00:00:01.00", 1'000'000},  // Unicode white space
    {"18446744073709551616:00:00", std::nullopt},
    // Arithmetic wraps instead of failing.
    {"5124095576:30:00", 5124095576ull * 3'600'000'000ull + 30ull * 60'000'000ull},
};

TEST(ParseFfmpegTime, ExamplesTable) {
    for (const auto& c : TIME_CASES) EXPECT_EQ(parse_ffmpeg_time(c.text), c.micros) << c.text;
}

// The reader takes the receiver over and drops it when it ends; the queue
// outlives it so that a test can see what was left unread.
class QueuedEvents : public SidecarEvents {
public:
    explicit QueuedEvents(std::shared_ptr<std::deque<SidecarEvent>> events) : m_events(std::move(events)) {}
    std::optional<SidecarEvent> next() override {
        if (m_events->empty()) return std::nullopt;
        auto event = m_events->front();
        m_events->pop_front();
        return event;
    }

private:
    std::shared_ptr<std::deque<SidecarEvent>> m_events;
};

SidecarEvent out(std::string data) { return {SidecarEvent::Kind::Stdout, std::move(data), {}, {}}; }
SidecarEvent err(std::string data) { return {SidecarEvent::Kind::Stderr, std::move(data), {}, {}}; }
SidecarEvent error_event() { return {SidecarEvent::Kind::Error, "read failed", {}, {}}; }
SidecarEvent ended() { return {SidecarEvent::Kind::Terminated, {}, 0, {}}; }

// Runs the reader over the events and gives the percentages it sent.
std::vector<double> percents_for(std::vector<SidecarEvent> events, std::size_t* left_unread = nullptr) {
    auto app = std::make_shared<testing::FakeApp>();
    auto queue = std::make_shared<std::deque<SidecarEvent>>(events.begin(), events.end());
    read_transcode_progress(app, "job-1", std::make_unique<QueuedEvents>(queue));
    if (left_unread) *left_unread = queue->size();
    std::vector<double> percents;
    for (const auto& e : app->events()) {
        EXPECT_EQ(e.name, "transcode-progress");
        EXPECT_EQ(e.payload.size(), 2u);
        EXPECT_EQ(e.payload.at("jobId"), "job-1");
        EXPECT_TRUE(e.payload.at("percent").is_number_float());
        percents.push_back(e.payload.at("percent").get<double>());
    }
    return percents;
}

const std::string DURATION_10S = "  Duration: 00:00:10.00, start: 0.000000, bitrate: 1205 kb/s\n";

TEST(TranscodeProgressReader, PercentOfDurationCappedAt99) {
    EXPECT_EQ(percents_for({err(DURATION_10S), out("out_time_us=0\n"), out("out_time_us=+500\n"),
                            out("out_time_us=2500000\n"), out("out_time_us=12000000\n"), ended()}),
              (std::vector<double>{0.0, 0.005, 25.0, 99.0}));
}

TEST(TranscodeProgressReader, LineRules) {
    // Several lines in one piece, blanks around, CRLF, no final newline;
    // other keys and unusable values are skipped.
    EXPECT_EQ(percents_for({err(DURATION_10S),
                            out("frame=10\nout_time_us=1000000\r\n  out_time_us=2000000  \nout_time_us=\n"
                                "out_time_us=N/A\nout_time_us=-5\nout_time_ms=5000000\nout_time_us= 7\n"
                                "\xc2\xa0out_time_us=3000000\nprogress=continue\nout_time_us=4000000"),
                            ended()}),
              (std::vector<double>{10.0, 20.0, 30.0, 40.0}));
    // A value equal to the last one is sent again; one below it is not, and
    // later values are held against the highest one sent, also past the cap.
    EXPECT_EQ(percents_for({err(DURATION_10S), out("out_time_us=5000000\nout_time_us=5000000\nout_time_us=1000000\n"
                                                   "out_time_us=6000000\nout_time_us=20000000\nout_time_us=9950000\n"
                                                   "out_time_us=30000000\n")}),
              (std::vector<double>{50.0, 50.0, 60.0, 99.0, 99.0, 99.0}));
    // Invalid UTF-8 around a line does not hide it.
    EXPECT_EQ(percents_for({err(DURATION_10S), out("\xff\xfe\nout_time_us=1000000\n\xc3")}),
              (std::vector<double>{10.0}));
}

TEST(TranscodeProgressReader, DurationRules) {
    // Progress before the duration is not sent, nor replayed later.
    EXPECT_EQ(percents_for({out("out_time_us=1000000\n"), err(DURATION_10S), out("out_time_us=2000000\n")}),
              (std::vector<double>{20.0}));
    // An unusable duration is searched again in later pieces.
    EXPECT_EQ(percents_for({err("Duration: N/A, bitrate: N/A\n"), err(DURATION_10S), out("out_time_us=5000000\n")}),
              (std::vector<double>{50.0}));
    // Only the first "Duration: " of a piece counts.
    EXPECT_EQ(percents_for({err("Duration: N/A, x\nDuration: 00:00:10.00, y\n"), out("out_time_us=5000000\n")}),
              (std::vector<double>{}));
    // A comma only in the next piece is not looked for.
    EXPECT_EQ(percents_for({err("Duration: 00:00:10.00"), err(", start: 0\n"), out("out_time_us=5000000\n")}),
              (std::vector<double>{}));
    // Once set, later durations are ignored; zero included, which sends nothing.
    EXPECT_EQ(percents_for({err(DURATION_10S), err("Duration: 00:00:20.00, x\n"), out("out_time_us=5000000\n")}),
              (std::vector<double>{50.0}));
    EXPECT_EQ(percents_for({err("Duration: 00:00:00.00, x\n"), err(DURATION_10S), out("out_time_us=5000000\n")}),
              (std::vector<double>{}));
    // Two fraction characters: 5.5 s is 5,050,000 us.
    EXPECT_EQ(percents_for({err("Duration: 00:00:05.5, x\n"), out("out_time_us=2525000\n")}),
              (std::vector<double>{50.0}));
}

const std::string VIDEO_25FPS =
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 640x480, 231 kb/s, "
    "25 fps, 25 tbr, 12800 tbn (default)\n";

// A progress block as the encoder writes it, with the given frame count and time.
std::string block(const std::string& frame, const std::string& out_time_us, const char* end = "continue") {
    return "frame=" + frame + "\nfps=0.00\nstream_0_0_q=0.0\nbitrate=N/A\ntotal_size=48\nout_time_us=" + out_time_us +
           "\nout_time_ms=" + out_time_us + "\nout_time=N/A\ndup_frames=0\ndrop_frames=0\nspeed=N/A\nprogress=" + end +
           "\n";
}

TEST(TranscodeProgressReader, BlocksWithoutATimeFallBackToFramesOverTheFrameRate) {
    struct Case {
        const char* name;
        std::vector<SidecarEvent> events;
        std::vector<double> percents;
    };
    const Case cases[] = {
        {"frames over the rate", {err(DURATION_10S + VIDEO_25FPS), out(block("50", "N/A"))}, {20.0}},
        {"a negative time is no time", {err(DURATION_10S + VIDEO_25FPS), out(block("100", "-23220"))}, {40.0}},
        {"a usable time wins over the frames", {err(DURATION_10S + VIDEO_25FPS), out(block("100", "1000000"))}, {10.0}},
        {"the rate and the duration in separate pieces",
         {err(VIDEO_25FPS), err(DURATION_10S), out(block("50", "N/A"))},
         {20.0}},
        {"no frame rate known", {err(DURATION_10S), out(block("50", "N/A"))}, {}},
        {"no duration known", {err(VIDEO_25FPS), out(block("50", "N/A"))}, {}},
        {"frames that are no number", {err(DURATION_10S + VIDEO_25FPS), out(block("N/A", "N/A"))}, {}},
        {"a fractional rate",
         {err(DURATION_10S + "  Stream #0:0: Video: vp8, yuv420p, 320x240, 29.97 fps, 29.97 tbr\n"),
          out(block("150", "N/A"))},
         {150.0 / 29.97 * 1'000'000.0 / 10'000'000.0 * 100.0}},
        // The input's stream comes first; the output's, further down, may differ.
        {"the first video stream's rate",
         {err(DURATION_10S + VIDEO_25FPS + "  Stream #0:0(und): Video: h264, 480x360, 50 fps, 12800 tbn\n"),
          out(block("50", "N/A"))},
         {20.0}},
        {"a rate written in thousands has no value; a later stream's counts",
         {err(DURATION_10S + "  Stream #0:0: Video: rawvideo, 2x2, 1k fps, 1k tbr\n"), err(VIDEO_25FPS),
          out(block("50", "N/A"))},
         {20.0}},
        {"rates that are no positive number",
         {err(DURATION_10S + "Video: a, 0 fps\nVideo: b, -5 fps\nVideo: c, nan fps\nVideo: d,25 fps\n25 fps\n"),
          out(block("50", "N/A"))},
         {}},
        {"an audio line's numbers are no frame rate",
         {err(DURATION_10S + "  Stream #0:1: Audio: aac, 44100 Hz, 25 fps\n"), out(block("50", "N/A"))},
         {}},
        // The frames of one block do not carry over into the next.
        {"one block at a time",
         {err(DURATION_10S + VIDEO_25FPS), out(block("50", "N/A") + "out_time_us=N/A\nprogress=continue\n")},
         {20.0}},
        {"a block counts only at its end",
         {err(DURATION_10S + VIDEO_25FPS), out("frame=50\nout_time_us=N/A\n"), ended()},
         {}},
        // The two measures disagree a little: the page never sees a fall.
        {"a fall between the measures is dropped",
         {err(DURATION_10S + VIDEO_25FPS), out(block("50", "2500000")), out(block("55", "N/A")),
          out(block("75", "N/A")), out(block("80", "3100000"))},
         {25.0, 30.0, 31.0}},
    };
    for (const auto& c : cases) EXPECT_EQ(percents_for(c.events), c.percents) << c.name;
}

// Real runs of the client's argument list over a 3 s, 25 fps clip (test
// pattern and tone), as each release's encoder wrote them.
// ffmpeg 5.1: the input's description on standard error, then its progress blocks.
const char* const FFMPEG_51_STDERR =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "    minor_version   : 512\n"
    "    compatible_brands: isomiso2avc1mp41\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:03.00, start: 0.000000, bitrate: 310 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (High 4:4:4 Predictive) (avc1 / 0x31637661), yuv444p(progressive), 640x480 [SAR 1:1 DAR 4:3], 231 kb/s, 25 fps, 25 tbr, 12800 tbn (default)\n"
    "    Metadata:\n"
    "      handler_name    : VideoHandler\n"
    "      vendor_id       : [0][0][0][0]\n"
    "      encoder         : Lavc59.37.100 libx264\n"
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)\n"
    "    Metadata:\n"
    "      handler_name    : SoundHandler\n"
    "      vendor_id       : [0][0][0][0]\n";
const char* const FFMPEG_51_BLOCKS[] = {
    "frame=1\n"
    "fps=0.00\n"
    "stream_0_0_q=0.0\n"
    "bitrate=   1.4kbits/s\n"
    "total_size=48\n"
    "out_time_us=278639\n"
    "out_time_ms=278639\n"
    "out_time=00:00:00.278639\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=2.15x\n"
    "progress=continue\n",
    "frame=11\n"
    "fps=0.00\n"
    "stream_0_0_q=0.0\n"
    "bitrate=   0.5kbits/s\n"
    "total_size=48\n"
    "out_time_us=719819\n"
    "out_time_ms=719819\n"
    "out_time=00:00:00.719819\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=1.12x\n"
    "progress=continue\n",
    "frame=47\n"
    "fps=41.21\n"
    "stream_0_0_q=0.0\n"
    "bitrate=   0.2kbits/s\n"
    "total_size=48\n"
    "out_time_us=2136236\n"
    "out_time_ms=2136236\n"
    "out_time=00:00:02.136236\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=1.87x\n"
    "progress=continue\n",
    "frame=74\n"
    "fps=45.07\n"
    "stream_0_0_q=4.0\n"
    "bitrate=   0.1kbits/s\n"
    "total_size=48\n"
    "out_time_us=2972154\n"
    "out_time_ms=2972154\n"
    "out_time=00:00:02.972154\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=1.81x\n"
    "progress=continue\n",
    "frame=75\n"
    "fps=38.07\n"
    "stream_0_0_q=-1.0\n"
    "bitrate= 879.9kbits/s\n"
    "total_size=332019\n"
    "out_time_us=3018594\n"
    "out_time_ms=3018594\n"
    "out_time=00:00:03.018594\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=1.53x\n"
    "progress=end\n",
};

// ffmpeg 7.1: the input's description on standard error, then its progress blocks.
const char* const FFMPEG_71_STDERR =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "    minor_version   : 512\n"
    "    compatible_brands: isomiso2avc1mp41\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:03.00, start: 0.000000, bitrate: 310 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (High 4:4:4 Predictive) (avc1 / 0x31637661), yuv444p(progressive), 640x480 [SAR 1:1 DAR 4:3], 231 kb/s, 25 fps, 25 tbr, 12800 tbn (default)\n"
    "      Metadata:\n"
    "        handler_name    : VideoHandler\n"
    "        vendor_id       : [0][0][0][0]\n"
    "        encoder         : Lavc59.37.100 libx264\n"
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)\n"
    "      Metadata:\n"
    "        handler_name    : SoundHandler\n"
    "        vendor_id       : [0][0][0][0]\n";
const char* const FFMPEG_71_BLOCKS[] = {
    "frame=0\n"
    "fps=0.00\n"
    "stream_0_0_q=0.0\n"
    "bitrate=N/A\n"
    "total_size=48\n"
    "out_time_us=N/A\n"
    "out_time_ms=N/A\n"
    "out_time=N/A\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=N/A\n"
    "progress=continue\n",
    "frame=0\n"
    "fps=0.00\n"
    "stream_0_0_q=0.0\n"
    "bitrate=N/A\n"
    "total_size=48\n"
    "out_time_us=N/A\n"
    "out_time_ms=N/A\n"
    "out_time=N/A\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=N/A\n"
    "progress=continue\n",
    "frame=0\n"
    "fps=0.00\n"
    "stream_0_0_q=0.0\n"
    "bitrate=N/A\n"
    "total_size=48\n"
    "out_time_us=N/A\n"
    "out_time_ms=N/A\n"
    "out_time=N/A\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=N/A\n"
    "progress=continue\n",
    "frame=25\n"
    "fps=9.61\n"
    "stream_0_0_q=2.0\n"
    "bitrate=N/A\n"
    "total_size=48\n"
    "out_time_us=N/A\n"
    "out_time_ms=N/A\n"
    "out_time=N/A\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=N/A\n"
    "progress=continue\n",
    "frame=58\n"
    "fps=18.63\n"
    "stream_0_0_q=0.0\n"
    "bitrate=N/A\n"
    "total_size=48\n"
    "out_time_us=N/A\n"
    "out_time_ms=N/A\n"
    "out_time=N/A\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=N/A\n"
    "progress=continue\n",
    "frame=75\n"
    "fps=22.86\n"
    "stream_0_0_q=-1.0\n"
    "bitrate= 911.7kbits/s\n"
    "total_size=332775\n"
    "out_time_us=2920000\n"
    "out_time_ms=2920000\n"
    "out_time=00:00:02.920000\n"
    "dup_frames=0\n"
    "drop_frames=0\n"
    "speed=0.89x\n"
    "progress=end\n",
};

std::vector<SidecarEvent> captured_run(const char* stderr_text, std::span<const char* const> blocks) {
    std::vector<SidecarEvent> events{err(stderr_text)};
    for (const char* b : blocks) events.push_back(out(b));
    events.push_back(ended());
    return events;
}

TEST(TranscodeProgressReader, CapturedEncoderRunsRiseThroughTheJob) {
    constexpr double DURATION_US = 3'000'000.0;
    auto at = [&](double out_time_us) { return out_time_us / DURATION_US * 100.0; };
    auto frames = [&](double count) { return at(count / 25.0 * 1'000'000.0); };
    struct Case {
        const char* name;
        std::vector<SidecarEvent> events;
        std::vector<double> percents;
    };
    const Case cases[] = {
        // A time in every block.
        {"ffmpeg 5.1", captured_run(FFMPEG_51_STDERR, FFMPEG_51_BLOCKS),
         {at(278639), at(719819), at(2136236), 99.0, 99.0}},
        // No time until the last block: the frames carry the progress.
        {"ffmpeg 7.1", captured_run(FFMPEG_71_STDERR, FFMPEG_71_BLOCKS),
         {0.0, 0.0, 0.0, frames(25), frames(58), at(2920000)}},
    };
    for (const auto& c : cases) EXPECT_EQ(percents_for(c.events), c.percents) << c.name;
}

TEST(TranscodeProgressReader, ErrorEventsAreDroppedAndTerminationEndsTheReader) {
    std::size_t left = 0;
    EXPECT_EQ(percents_for({err(DURATION_10S), error_event(), out("out_time_us=1000000\n"), ended(),
                            out("out_time_us=2000000\n")},
                           &left),
              (std::vector<double>{10.0}));
    EXPECT_EQ(left, 1u);  // nothing after the termination is read
    EXPECT_EQ(percents_for({}), (std::vector<double>{}));  // closed channel
}

TEST(TranscodeProgressReader, PayloadHasJobIdThenPercent) {
    EXPECT_EQ(to_json(TranscodeProgress{"a/..b", 100.0}).dump(), R"({"jobId":"a/..b","percent":100.0})");
}

}  // namespace
}  // namespace quelm
