#include "services/transcode_progress.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "base/unicode_text.h"

namespace quelm {
namespace {

// An unsigned decimal: one optional '+', then ASCII digits only, in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

constexpr std::string_view DURATION_MARK = "Duration: ";
constexpr std::string_view VIDEO_MARK = "Video: ";
constexpr std::string_view FPS_MARK = " fps";
constexpr std::string_view OUT_TIME_MARK = "out_time_us=";
constexpr std::string_view FRAME_MARK = "frame=";
constexpr std::string_view BLOCK_END_MARK = "progress=";

// The frame rate of the first video stream the encoder describes on a line
// such as "Stream #0:0: Video: h264, ..., 25 fps, 25 tbr": the number between
// the last ", " before " fps" and it. Rates written as "1k" have no value.
std::optional<double> parse_video_frame_rate(std::string_view text) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        auto video = line.find(VIDEO_MARK);
        if (video == std::string_view::npos) continue;
        line.remove_prefix(video);
        auto fps = line.find(FPS_MARK);
        if (fps == std::string_view::npos) continue;
        auto start = line.rfind(", ", fps);
        if (start == std::string_view::npos) continue;
        std::string_view number = line.substr(start + 2, fps - start - 2);
        double rate = 0;
        auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), rate);
        if (ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(rate) || rate <= 0) continue;
        return rate;
    }
    return std::nullopt;
}

// Reads the encoder's -progress blocks: "key=value" lines ending with a
// "progress=" line. Older encoders give "out_time_us" in every block; newer
// ones give N/A or a negative time in most blocks until the end, so a block
// without a usable time falls back to its frame count over the input's frame
// rate. The two measures may disagree a little, and the page must never see
// progress go back: a value below the last one sent is dropped.
class ProgressReader {
public:
    ProgressReader(AppHandlePtr app, std::string job_id) : m_app(std::move(app)), m_job_id(std::move(job_id)) {}

    void on_stderr(std::string_view bytes) {
        if (m_duration_us && m_frame_rate) return;
        std::string text = utf8_lossy(bytes);
        if (!m_frame_rate) m_frame_rate = parse_video_frame_rate(text);
        if (m_duration_us) return;
        auto mark = text.find(DURATION_MARK);
        if (mark == std::string::npos) return;
        std::string_view rest = std::string_view(text).substr(mark + DURATION_MARK.size());
        auto comma = rest.find(',');
        if (comma == std::string_view::npos) return;
        m_duration_us = parse_ffmpeg_time(rest.substr(0, comma));
    }

    void on_stdout(std::string_view bytes) {
        std::string text = utf8_lossy(bytes);
        std::string_view rest = text;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::string_view line = trim_unicode_white_space(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (line.starts_with(OUT_TIME_MARK)) {
                if (auto out_time = parse_unsigned(line.substr(OUT_TIME_MARK.size()))) {
                    m_block_timed = true;
                    send(static_cast<double>(*out_time));
                }
            } else if (line.starts_with(FRAME_MARK)) {
                m_block_frames = parse_unsigned(line.substr(FRAME_MARK.size()));
            } else if (line.starts_with(BLOCK_END_MARK)) {
                if (!m_block_timed && m_block_frames && m_frame_rate)
                    send(static_cast<double>(*m_block_frames) / *m_frame_rate * 1'000'000.0);
                m_block_timed = false;
                m_block_frames.reset();
            }
        }
    }

private:
    void send(double out_time_us) {
        if (!m_duration_us || *m_duration_us == 0) return;
        double percent = out_time_us / static_cast<double>(*m_duration_us) * 100.0;
        if (percent > 99.0) percent = 99.0;
        if (m_last_percent && percent < *m_last_percent) return;
        m_last_percent = percent;
        m_app->broadcast_event(TRANSCODE_PROGRESS_EVENT, to_json(TranscodeProgress{m_job_id, percent}));
    }

    AppHandlePtr m_app;
    std::string m_job_id;
    std::optional<std::uint64_t> m_duration_us;  // set at most once
    std::optional<double> m_frame_rate;          // set at most once
    std::optional<double> m_last_percent;
    bool m_block_timed = false;
    std::optional<std::uint64_t> m_block_frames;
};

}  // namespace

nlohmann::json to_json(const TranscodeProgress& progress) {
    nlohmann::json payload = nlohmann::json::object();
    payload["jobId"] = progress.jobId;
    payload["percent"] = progress.percent;
    return payload;
}

std::optional<SidecarEvent> read_transcode_progress(AppHandlePtr app, std::string job_id,
                                                    std::unique_ptr<SidecarEvents> events) {
    ProgressReader reader(std::move(app), std::move(job_id));
    while (auto event = events->next()) {
        switch (event->kind) {
        case SidecarEvent::Kind::Stderr: reader.on_stderr(event->data); break;
        case SidecarEvent::Kind::Stdout: reader.on_stdout(event->data); break;
        case SidecarEvent::Kind::Error: break;
        case SidecarEvent::Kind::Terminated: return event;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_ffmpeg_time(std::string_view text) {
    auto pieces = split(text, ':');
    if (pieces.size() != 3) return std::nullopt;
    auto hours = parse_unsigned(trim_unicode_white_space(pieces[0]));
    auto minutes = parse_unsigned(trim_unicode_white_space(pieces[1]));
    if (!hours || !minutes) return std::nullopt;
    auto second_parts = split(trim_unicode_white_space(pieces[2]), '.');
    auto seconds = parse_unsigned(second_parts[0]);
    if (!seconds) return std::nullopt;
    std::uint64_t fraction = 0;
    if (second_parts.size() > 1) {
        if (second_parts[1].empty()) return std::nullopt;
        auto hundredths = parse_unsigned(first_utf8_chars(second_parts[1], 2));
        if (!hundredths) return std::nullopt;
        fraction = *hundredths * 10'000;
    }
    // Unsigned arithmetic wraps on overflow: a nonsense time only gives
    // nonsense percentages, never a fault.
    return *hours * 3'600'000'000u + *minutes * 60'000'000u + *seconds * 1'000'000u + fraction;
}

}  // namespace quelm
