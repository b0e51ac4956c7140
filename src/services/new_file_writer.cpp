#include "services/new_file_writer.h"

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

}  // namespace quelm
