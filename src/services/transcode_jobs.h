#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ports/app_handle.h"
#include "ports/sidecar_process.h"
#include "services/transcode_records.h"

namespace quelm {

// One transcoding job, from the decoded input to the result record. Blocks
// the calling worker while the encoder runs. An encoder that does not exit
// with 0, or a cancelled job, is a failure that leaves no files behind.
Result<TranscodeResult> transcode_video(const AppHandlePtr& app, TranscodeRequest req);

// Kills the encoder of every running job under this id; null when there is
// none (never started, already ended).
Status cancel_transcode(const std::string& job_id);

// The running encoders by job id. Jobs that share an id each keep their own
// entry, so a cancel reaches all of them. The lock covers one insert or one
// removal only; a failure inside it poisons the registry for good.
class TranscodeJobRegistry {
public:
    using Ticket = std::uint64_t;

    // Takes the child and answers its ticket; when poisoned, leaves the child
    // with the caller and answers none.
    std::optional<Ticket> add(const std::string& job_id, std::unique_ptr<SidecarChild>& child);
    // Removes this job's own entry, if a cancel has not taken it already.
    // True when a cancel took it and its kill did not fail: the job was
    // cancelled.
    bool remove(const std::string& job_id, Ticket ticket);
    // Takes every entry under the id and kills them after unlocking.
    Status cancel(const std::string& job_id);

    std::size_t size() const;
    // What a failure while holding the lock leaves behind.
    void poison();

private:
    struct Entry {
        Ticket ticket;
        std::unique_ptr<SidecarChild> child;
    };
    template <typename Fn>
    auto locked(Fn&& fn);

    mutable std::mutex m_mutex;
    bool m_poisoned = false;
    Ticket m_next_ticket = 1;
    std::map<std::string, std::vector<Entry>> m_jobs;
    // Taken by a cancel and not yet removed by their job.
    std::set<Ticket> m_cancelled;
};

// TRANSCODE_JOBS: one for the process, created on first use.
TranscodeJobRegistry& transcode_jobs();

// The demuxers the encoder may read a page's video with: containers of
// media only, none that opens other files (playlists, concat scripts).
inline constexpr std::string_view TRANSCODE_INPUT_FORMATS = "mov,matroska,webm,avi,asf,flv,mpeg,mpegts,ogg";

// The encoder's 23 arguments.
std::vector<std::string> transcode_ffmpeg_args(const std::string& input_path, std::uint32_t target_height,
                                               const std::string& codec, const std::string& output_path);

}  // namespace quelm
