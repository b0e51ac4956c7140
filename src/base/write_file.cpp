#include "base/write_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace quelm {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code write_and_close(int fd, std::string_view bytes) {
    std::error_code error;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            error = last_error();
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // A full disk may only show at close (network file systems).
    if (::close(fd) != 0 && !error) error = last_error();
    return error;
}

}  // namespace

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    return write_and_close(fd, bytes);
}

std::error_code create_new_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL with O_CREAT fails on a symbolic link instead of following it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    auto error = write_and_close(fd, bytes);
    if (error) ::unlink(path.c_str());
    return error;
}

}  // namespace quelm
