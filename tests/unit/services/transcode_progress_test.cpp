#include <gtest/gtest.h>

#include <deque>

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
    EXPECT_EQ(percents_for({err(DURATION_10S), out("out_time_us=2500000\n"), out("out_time_us=12000000\n"),
                            out("out_time_us=0\n"), out("out_time_us=+500\n"), ended()}),
              (std::vector<double>{25.0, 99.0, 0.0, 0.005}));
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
    // Values that equal or go below the last one are sent as they come.
    EXPECT_EQ(percents_for({err(DURATION_10S), out("out_time_us=5000000\nout_time_us=5000000\nout_time_us=1000000\n")}),
              (std::vector<double>{50.0, 50.0, 10.0}));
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
