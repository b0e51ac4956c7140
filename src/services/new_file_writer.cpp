#include "services/new_file_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "services/download_names.h"

namespace quelm {
namespace {

// Each lost race means another writer created a file in the meantime, so
// this bound is only reached when the folder keeps filling from outside.
constexpr int MAX_CREATE_ATTEMPTS = 1000;

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> write_new_file(std::filesystem::path path,
                                                                     const std::filesystem::path& folder,
                                                                     std::string_view name,
                                                                     std::string_view bytes) {
    for (int attempt = 0;; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            auto error = last_error();
            if (errno != EEXIST || attempt + 1 >= MAX_CREATE_ATTEMPTS) return std::unexpected(error);
            path = unique_download_path(folder, name);
            continue;
        }
        auto error = write_all(fd, bytes);
        // close() is where some file systems report a failed write.
        if (::close(fd) != 0 && !error && errno != EINTR) error = last_error();
        if (error) {
            ::unlink(path.c_str());
            return std::unexpected(error);
        }
        return path;
    }
}

}  // namespace quelm
