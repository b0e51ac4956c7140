#include "services/downloads.h"

#include <filesystem>
#include <memory>

#include "base/format_text.h"
#include "base/io_error_text.h"
#include "ports/http_client.h"
#include "services/download_dir.h"
#include "services/download_names.h"
#include "services/download_toast.h"
#include "services/http_status_text.h"
#include "services/new_file_writer.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;

// Where one body goes while it arrives.
class DownloadSink final : public HttpBodySink {
public:
    explicit DownloadSink(fs::path folder) : file(std::move(folder)) {}
    bool write(std::string_view piece) override {
        error = file.write(piece);
        return !error;
    }
    PendingFile file;
    std::error_code error;
};

using SavedAnswer = std::function<void(Result<fs::path>)>;

// Cleans and shortens the name, then fetches. The file is named only after
// the status check and the whole body; the naming and closing run as a task
// of their own, off the HTTP client's thread, where a slow disk would hold
// every other transfer. `saved` runs there too.
void download_into(const AppHandlePtr& app, const fs::path& folder, const std::string& url,
                   const std::string& filename, SavedAnswer saved) {
    auto sink = std::make_shared<DownloadSink>(folder);
    auto done = [app, sink, name = shorten_file_name(sanitize_file_name(filename)),
                 saved = std::move(saved)](Result<int> status) mutable {
        app->spawn_task([sink, name = std::move(name), saved = std::move(saved), status = std::move(status)] {
            auto named = [&]() -> Result<fs::path> {
                // A failed write stops the transfer, so its error is the one to tell.
                if (sink->error) return std::unexpected(io_error_text(sink->error));
                if (!status) return std::unexpected(status.error());
                if (*status < 200 || *status > 299)
                    return std::unexpected(format_text("다운로드 실패: HTTP {}", http_status_text(*status)));
                auto published = sink->file.publish(name);
                if (!published) return std::unexpected(io_error_text(published.error()));
                return *published;
            }();
            if (!named) sink->file.discard();
            saved(std::move(named));
        });
    };
    app->http().fetch(url, sink, std::move(done));
}

// Announces off the transfer's thread: a toast may take its time.
void announce_then_answer(const AppHandlePtr& app, fs::path target, std::string display_name,
                          DownloadAnnouncer announce, DownloadAnswer answer) {
    app->spawn_task([app, target = std::move(target), display_name = std::move(display_name),
                     announce = std::move(announce), answer = std::move(answer)] {
        announce(app, target, display_name);
        answer(ok());
    });
}

// One batch, item after item, each started when the one before is saved.
struct Batch : std::enable_shared_from_this<Batch> {
    AppHandlePtr app;
    fs::path folder;
    std::vector<DownloadFileItem> files;
    DownloadAnnouncer announce;
    DownloadAnswer answer;
    std::size_t next = 0;
    fs::path first_saved;

    void fetch_next() {
        if (next == files.size()) {
            return announce_then_answer(app, first_saved, format_text("{}개 파일", files.size()), announce,
                                        answer);
        }
        const auto& item = files[next];
        download_into(app, folder, item.url, item.filename, [self = shared_from_this()](Result<fs::path> saved) {
            if (!saved) return self->answer(std::unexpected(saved.error()));
            if (self->next++ == 0) self->first_saved = std::move(*saved);
            self->fetch_next();
        });
    }
};

}  // namespace

void download_file(const AppHandlePtr& app, const std::string& url, const std::string& filename,
                   DownloadAnswer answer) {
    download_file(app, url, filename, show_download_toast, std::move(answer));
}

void download_files(const AppHandlePtr& app, std::vector<DownloadFileItem> files, DownloadAnswer answer) {
    download_files(app, std::move(files), show_download_toast, std::move(answer));
}

void download_file(const AppHandlePtr& app, const std::string& url, const std::string& filename,
                   const DownloadAnnouncer& announce, DownloadAnswer answer) {
    auto folder = resolve_download_dir(*app);
    if (!folder) return answer(std::unexpected(folder.error()));
    download_into(app, *folder, url, filename,
                  [app, filename, announce, answer = std::move(answer)](Result<fs::path> saved) mutable {
                      if (!saved) return answer(std::unexpected(saved.error()));
                      // The toast shows the name as the page sent it, not the cleaned one.
                      announce_then_answer(app, std::move(*saved), filename, announce, std::move(answer));
                  });
}

void download_files(const AppHandlePtr& app, std::vector<DownloadFileItem> files, const DownloadAnnouncer& announce,
                    DownloadAnswer answer) {
    if (files.empty()) return answer(ok());
    auto folder = resolve_download_dir(*app);
    if (!folder) return answer(std::unexpected(folder.error()));
    auto batch = std::make_shared<Batch>();
    batch->app = app;
    batch->folder = std::move(*folder);
    batch->files = std::move(files);
    batch->announce = announce;
    batch->answer = std::move(answer);
    batch->fetch_next();
}

}  // namespace quelm
