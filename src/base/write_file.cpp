#include "base/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "base/format_text.h"
#include "base/io_error_text.h"

namespace quelm {

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_system_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

namespace {

// Writes and closes: a full disk may only show at close (network file systems).
std::error_code write_all_and_close(int fd, std::string_view bytes) {
    auto error = write_all(fd, bytes);
    if (::close(fd) != 0 && !error && errno != EINTR) error = last_system_error();
    return error;
}

// A name beside the path that no other writer of this process or another is using.
int open_sibling(const std::filesystem::path& path, std::filesystem::path& sibling) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        sibling = path;
        sibling += format_text(".{}-{}.tmp", static_cast<long>(::getpid()), counter.fetch_add(1));
        int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(SHARED_FILE_MODE));
        if (fd >= 0 || errno != EEXIST || attempt > 100) return fd;
    }
}

}  // namespace

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(SHARED_FILE_MODE));
    if (fd < 0) return last_system_error();
    return write_all_and_close(fd, bytes);
}

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               std::filesystem::perms mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return last_system_error();
    auto error = write_all_and_close(fd, bytes);
    if (error) ::unlink(path.c_str());
    return error;
}

std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path sibling;
    int fd = open_sibling(path, sibling);
    if (fd < 0) return last_system_error();
    auto error = write_all(fd, bytes);
    if (!error && ::fsync(fd) != 0) error = last_system_error();
    if (::close(fd) != 0 && !error && errno != EINTR) error = last_system_error();
    if (!error && ::rename(sibling.c_str(), path.c_str()) != 0) error = last_system_error();
    if (error) ::unlink(sibling.c_str());
    return error;
}

}  // namespace quelm
