#include "services/new_file_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "base/format_text.h"
#include "base/io_error_text.h"
#include "services/download_names.h"

namespace quelm {
namespace {

// Each lost race means another writer created a file in the meantime, so
// this bound is only reached when the folder keeps filling from outside.
constexpr int MAX_CREATE_ATTEMPTS = 1000;

}  // namespace

std::expected<std::filesystem::path, std::error_code> write_new_file(std::filesystem::path path,
                                                                     const std::filesystem::path& folder,
                                                                     std::string_view name,
                                                                     std::string_view bytes) {
    for (int attempt = 1;; ++attempt) {
        auto error = write_new_file(path, bytes);
        if (!error) return path;
        if (error != std::errc::file_exists || attempt >= MAX_CREATE_ATTEMPTS) return std::unexpected(error);
        path = unique_download_path(folder, name);
    }
}

std::filesystem::path hidden_part_path(const std::filesystem::path& folder) {
    static std::atomic<unsigned> counter{0};
    return folder / format_text(".quelm-{}-{}.part", static_cast<long>(::getpid()), counter.fetch_add(1));
}

// link() creates the name only when nothing stands there, atomically.
std::expected<std::filesystem::path, std::error_code> link_under_free_name(const std::filesystem::path& source,
                                                                          bool follow_source,
                                                                          const std::filesystem::path& folder,
                                                                          std::string_view name) {
    for (int attempt = 1;; ++attempt) {
        auto path = unique_download_path(folder, name);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), follow_source ? AT_SYMLINK_FOLLOW : 0) == 0)
            return path;
        auto error = last_system_error();
        // A file system without hard links (a FAT stick) still renames
        // without replacing.
        if (!follow_source && (errno == EPERM || errno == EOPNOTSUPP)) {
            if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return path;
            error = last_system_error();
        }
        if (error == std::errc::file_exists && attempt < MAX_CREATE_ATTEMPTS) continue;
        return std::unexpected(error);
    }
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_hidden.empty()) ::unlink(m_hidden.c_str());
    m_hidden.clear();
}

std::error_code PendingFile::open() {
    auto mode = static_cast<mode_t>(SHARED_FILE_MODE);
    m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (m_fd >= 0) return {};
    // Only a file system without unnamed files takes the hidden name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return last_system_error();
    for (int attempt = 0; attempt < MAX_CREATE_ATTEMPTS; ++attempt) {
        auto hidden = hidden_part_path(m_folder);
        m_fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_hidden = std::move(hidden);
            return {};
        }
        if (errno != EEXIST) break;
    }
    return last_system_error();
}

std::error_code PendingFile::write(std::string_view bytes) {
    if (m_fd < 0)
        if (auto error = open()) return error;
    return write_all(m_fd, bytes);
}

std::expected<std::filesystem::path, std::error_code> PendingFile::publish(std::string_view name) {
    if (m_fd < 0)
        if (auto error = open()) return std::unexpected(error);
    bool unnamed = m_hidden.empty();
    auto source = unnamed ? std::filesystem::path(format_text("/proc/self/fd/{}", m_fd)) : m_hidden;
    auto path = link_under_free_name(source, unnamed, m_folder, name);
    if (!path) return path;
    // A full disk may only show at close (network file systems): then the
    // name goes again.
    int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0 && errno != EINTR) {
        auto error = last_system_error();
        ::unlink(path->c_str());
        return std::unexpected(error);
    }
    discard();  // the hidden name, where there is one
    return path;
}

}  // namespace quelm
