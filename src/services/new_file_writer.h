#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/write_file.h"

namespace quelm {

// Writes the bytes into a file that this call creates, never into one that
// exists: it tries `path` (picked earlier with unique_download_path for this
// folder and name) and, when something has appeared there meanwhile, looks
// for a free path again. A failed write removes the file it created.
// Gives the path written.
std::expected<std::filesystem::path, std::error_code> write_new_file(std::filesystem::path path,
                                                                     const std::filesystem::path& folder,
                                                                     std::string_view name,
                                                                     std::string_view bytes);

// A hidden name in the folder for a file that is still being written,
// ".quelm-{pid}-{n}.part", a new one at every call. Only names it.
std::filesystem::path hidden_part_path(const std::filesystem::path& folder);

// Gives the whole file at `source` a second name in the folder, the free
// name for `name` (the first free one at this moment, and a fresh search
// when the name is taken in between), never replacing anything. `source`
// is followed when it is a link (an open file's /proc entry). Gives the new
// path. The source keeps its name, unless the file system has no links
// and a source that is not followed was moved instead.
std::expected<std::filesystem::path, std::error_code> link_under_free_name(const std::filesystem::path& source,
                                                                          bool follow_source,
                                                                          const std::filesystem::path& folder,
                                                                          std::string_view name);

// A file that is written in the folder first and named only when it is
// whole: until publish() nothing stands under any name the user would take
// for the file. It is an unnamed file where the file system has them (it
// vanishes with the process, whatever ends it), else a hidden
// ".quelm-….part" beside the others, removed again unless published.
class PendingFile {
public:
    explicit PendingFile(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Appends the bytes, creating the file on the first call. The error is
    // the system's own.
    std::error_code write(std::string_view bytes);
    // Gives the file the free name for `name` (the first free one at this
    // moment, and a fresh search when the name is taken in between), never
    // replacing anything, and closes it. Creates an empty file when nothing
    // was written. Gives the path.
    std::expected<std::filesystem::path, std::error_code> publish(std::string_view name);
    // Drops what was written; nothing is left in the folder.
    void discard();

private:
    std::error_code open();

    std::filesystem::path m_folder;
    int m_fd = -1;
    std::filesystem::path m_hidden;  // the fallback's name; empty for an unnamed file
};

}  // namespace quelm
