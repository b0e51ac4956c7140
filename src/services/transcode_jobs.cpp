#include "services/transcode_jobs.h"

#include <chrono>
#include <exception>

#include "base/base64.h"
#include "base/format_text.h"
#include "base/io_error_text.h"
#include "base/read_file.h"
#include "base/write_file.h"
#include "services/transcode_progress.h"
#include "services/transcode_temp_files.h"

namespace quelm {
namespace {

constexpr std::string_view POISONED_LOCK_TEXT = "poisoned lock: another task failed inside";

// Marks the registry poisoned when the locked work ends by an exception.
class PoisonOnUnwind {
public:
    explicit PoisonOnUnwind(bool& poisoned) : m_poisoned(poisoned), m_exceptions(std::uncaught_exceptions()) {}
    ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > m_exceptions) m_poisoned = true;
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

private:
    bool& m_poisoned;
    int m_exceptions;
};

// Removes the job's folder on every way out once it is empty: it stays only
// around a file that is kept on purpose.
class JobFolder {
public:
    explicit JobFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    ~JobFolder() { delete_empty_folder(m_path); }
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void release(std::string& text) { std::string().swap(text); }

// Why an ended encoder's output must not be used; none for a clean exit.
std::optional<std::string> encoder_failure(bool cancelled, const std::optional<SidecarEvent>& ended) {
    if (cancelled) return std::string("인코딩 실패: cancelled by cancel_transcode");
    if (!ended) return std::string("인코딩 실패: ffmpeg ended without an exit status");
    if (ended->signal) return format_text("인코딩 실패: ffmpeg exited with signal {}", *ended->signal);
    if (!ended->exit_code) return std::string("인코딩 실패: ffmpeg ended without an exit status");
    if (*ended->exit_code != 0) return format_text("인코딩 실패: ffmpeg exited with code {}", *ended->exit_code);
    return std::nullopt;
}

}  // namespace

template <typename Fn>
auto TranscodeJobRegistry::locked(Fn&& fn) {
    std::lock_guard lock(m_mutex);
    PoisonOnUnwind guard(m_poisoned);
    return fn(m_poisoned);
}

std::optional<TranscodeJobRegistry::Ticket> TranscodeJobRegistry::add(const std::string& job_id,
                                                                      std::unique_ptr<SidecarChild>& child) {
    return locked([&](bool poisoned) -> std::optional<Ticket> {
        if (poisoned) return std::nullopt;
        Ticket ticket = m_next_ticket++;
        m_jobs[job_id].push_back({ticket, std::move(child)});
        return ticket;
    });
}

bool TranscodeJobRegistry::remove(const std::string& job_id, Ticket ticket) {
    return locked([&](bool poisoned) {
        if (poisoned) return false;
        if (m_cancelled.erase(ticket) > 0) return true;
        auto found = m_jobs.find(job_id);
        if (found == m_jobs.end()) return false;
        std::erase_if(found->second, [&](const Entry& entry) { return entry.ticket == ticket; });
        if (found->second.empty()) m_jobs.erase(found);
        return false;
    });
}

Status TranscodeJobRegistry::cancel(const std::string& job_id) {
    std::vector<Entry> taken;
    bool was_poisoned = locked([&](bool poisoned) {
        if (poisoned) return true;
        if (auto found = m_jobs.find(job_id); found != m_jobs.end()) {
            taken = std::move(found->second);
            m_jobs.erase(found);
            // Marked before the kill, so that a job ending at once still
            // learns that it was cancelled.
            for (const auto& entry : taken) m_cancelled.insert(entry.ticket);
        }
        return false;
    });
    if (was_poisoned) return std::unexpected(format_text("registry lock 실패: {}", POISONED_LOCK_TEXT));
    Status result = ok();
    for (auto& entry : taken) {
        auto killed = entry.child->kill();
        if (killed) continue;
        // The encoder runs on and its job ends as it would have.
        locked([&](bool poisoned) {
            if (!poisoned) m_cancelled.erase(entry.ticket);
        });
        if (result) result = std::unexpected(format_text("ffmpeg kill 실패: {}", killed.error()));
    }
    return result;
}

std::size_t TranscodeJobRegistry::size() const {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto& [id, entries] : m_jobs) count += entries.size();
    return count;
}

void TranscodeJobRegistry::poison() {
    locked([](bool& poisoned) { poisoned = true; });
}

TranscodeJobRegistry& transcode_jobs() {
    static TranscodeJobRegistry registry;
    return registry;
}

std::vector<std::string> transcode_ffmpeg_args(const std::string& input_path, std::uint32_t target_height,
                                               const std::string& codec, const std::string& output_path) {
    // The codec is one argument after "-c:v", so the encoder reads it as that
    // option's value whatever it looks like; both paths are absolute. The
    // input may only be a media container: a playlist or concat script
    // from the page would make the encoder read files it names.
    return {"-format_whitelist", std::string(TRANSCODE_INPUT_FORMATS),
            "-i",       input_path,
            "-y",       "-vf",
            format_text("scale=-2:'min({},ih)'", target_height),
            "-c:v",     codec,
            "-b:v",     "1500k",
            "-maxrate", "2000k",
            "-bufsize", "3M",
            "-c:a",     "aac",
            "-b:a",     "128k",
            "-movflags", "+faststart",
            "-progress", "pipe:1",
            "-nostats", output_path};
}

Result<TranscodeResult> transcode_video(const AppHandlePtr& app, TranscodeRequest req) {
    const auto started = std::chrono::steady_clock::now();

    auto input = base64_decode(req.src_b64);
    if (!input) return std::unexpected(format_text("base64 디코딩 실패: {}", input.error()));
    release(req.src_b64);  // the whole media must not sit in memory twice
    const std::uint64_t size_before = input->size();

    auto folder_path = create_private_temp_folder();
    if (!folder_path) return std::unexpected(format_text("임시 입력 파일 작성 실패: {}", folder_path.error()));
    JobFolder folder(std::move(*folder_path));
    const auto input_path = folder.path() / transcode_input_name(req.job_id, req.src_ext);
    const auto output_path = folder.path() / transcode_output_name(req.job_id);

    // Private to the user, and never written through a link planted at the name.
    if (auto error = write_new_file(input_path, *input, std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write))
        return std::unexpected(format_text("임시 입력 파일 작성 실패: {}", io_error_text(error)));
    release(*input);

    auto& sidecars = app->sidecars();
    auto command = sidecars.resolve("ffmpeg");
    if (!command) return std::unexpected(format_text("ffmpeg sidecar 미등록: {}", command.error()));
    // The argument list carries the paths' own bytes: on this system a path
    // is bytes, and a lossy text form would name another file.
    command->args = transcode_ffmpeg_args(input_path.string(), req.target_height, req.codec, output_path.string());

    auto running = sidecars.spawn(*command);
    if (!running) return std::unexpected(format_text("ffmpeg 실행 실패: {}", running.error()));

    auto& jobs = transcode_jobs();
    auto ticket = jobs.add(req.job_id, running->child);

    // The reader runs on this worker: the job has nothing else to do while the
    // encoder runs, and waiting here for another task could starve the pool.
    std::optional<SidecarEvent> ended;
    try {
        ended = read_transcode_progress(app, req.job_id, std::move(running->events));
    } catch (...) {
        // A failed reader counts as ended, with no exit status.
    }

    bool cancelled = ticket && jobs.remove(req.job_id, *ticket);
    running->child.reset();
    delete_file(input_path);
    if (auto failure = encoder_failure(cancelled, ended)) {
        delete_file(output_path);
        return std::unexpected(std::move(*failure));
    }

    auto output = read_whole_file(output_path, LinkAtName::Refuse);
    if (!output)
        return std::unexpected(
            format_text("ffmpeg 출력 파일 읽기 실패 (인코딩 실패 가능성): {}", io_error_text(output.error())));
    delete_file(output_path);
    if (output->empty()) return std::unexpected(std::string("ffmpeg 출력 파일 비어있음 — 인코딩 실패"));

    app->broadcast_event(TRANSCODE_PROGRESS_EVENT, to_json(TranscodeProgress{req.job_id, 100.0}));

    TranscodeResult result;
    result.size_before = size_before;
    result.size_after = output->size();
    result.out_b64 = base64_encode(*output);
    release(*output);
    result.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return result;
}

Status cancel_transcode(const std::string& job_id) { return transcode_jobs().cancel(job_id); }

}  // namespace quelm
