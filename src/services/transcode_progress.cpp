#include "services/transcode_progress.h"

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
constexpr std::string_view OUT_TIME_MARK = "out_time_us=";

class ProgressReader {
public:
    ProgressReader(AppHandlePtr app, std::string job_id) : m_app(std::move(app)), m_job_id(std::move(job_id)) {}

    void on_stderr(std::string_view bytes) {
        if (m_duration_us) return;
        std::string text = utf8_lossy(bytes);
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
            if (!line.starts_with(OUT_TIME_MARK)) continue;
            auto out_time = parse_unsigned(line.substr(OUT_TIME_MARK.size()));
            if (!out_time || !m_duration_us || *m_duration_us == 0) continue;
            double percent = static_cast<double>(*out_time) / static_cast<double>(*m_duration_us) * 100.0;
            if (percent > 99.0) percent = 99.0;
            m_app->broadcast_event(TRANSCODE_PROGRESS_EVENT, to_json(TranscodeProgress{m_job_id, percent}));
        }
    }

private:
    AppHandlePtr m_app;
    std::string m_job_id;
    std::optional<std::uint64_t> m_duration_us;  // set at most once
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
