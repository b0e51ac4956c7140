#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/io_error_text.h"

namespace quelm {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, LinkAtName link) {
    int flags = O_RDONLY | O_CLOEXEC | (link == LinkAtName::Refuse ? O_NOFOLLOW : 0);
    FileDescriptor file(::open(path.c_str(), flags));
    if (file.get() < 0) return std::unexpected(last_system_error());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(last_system_error());
    // Read straight into the result, sized by the file: the output of a long
    // video is large. A file that grows meanwhile is read to its end.
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() + (1 << 16));
        ssize_t n = ::read(file.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_system_error());
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

}  // namespace quelm
