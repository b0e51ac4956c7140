#include "services/transcode_temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format_text.h"
#include "services/transcode_text.h"

namespace quelm {
namespace {

bool is_safe_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closing is where a full disk may show up for written data.
    int close() {
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

}  // namespace

std::string io_error_text(int code) {
    char buffer[256];
    return format_text("{} (os error {})", strerror_r(code, buffer, sizeof buffer), code);
}

std::string safe_name_part(std::string_view text) {
    // Each invalid byte sequence counts as one character, as U+FFFD would.
    std::string characters = decode_utf8_replacing(text);
    std::string safe;
    for (std::size_t i = 0; i < characters.size();) {
        auto lead = static_cast<unsigned char>(characters[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        safe += length == 1 && is_safe_char(characters[i]) ? characters[i] : '_';
        i += length;
    }
    return safe;
}

std::string transcode_input_name(std::string_view job_id, std::string_view src_ext) {
    return format_text("quel-src-{}.{}", safe_name_part(job_id), safe_name_part(src_ext));
}

std::string transcode_output_name(std::string_view job_id) {
    return format_text("quel-out-{}.mp4", safe_name_part(job_id));
}

Result<std::filesystem::path> create_private_temp_folder() {
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(io_error_text(error.value()));
    std::string name = (temp / "quelm-transcode-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected(io_error_text(errno));
    return std::filesystem::path(name);
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::unexpected(io_error_text(errno));
    while (!bytes.empty()) {
        ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (file.close() != 0) return std::unexpected(io_error_text(errno));
    return ok();
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(io_error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(io_error_text(errno));
    // Read straight into the result: the output of a long video is large.
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() + (1 << 16));
        ssize_t n = ::read(file.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error_text(errno));
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

void delete_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

void delete_empty_folder(const std::filesystem::path& path) { ::rmdir(path.c_str()); }

}  // namespace quelm
