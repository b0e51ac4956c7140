// A proposed download name, as the page gives it (any bytes) and as the
// engine suggests it from a Content-Disposition header (UTF-8, decoded by
// the engine), cleaned, cut and placed in a folder where it is taken.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "services/download_names.h"

namespace {

using quelm::fuzz::well_formed_utf8;

void check_usable_name(std::string_view name) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name != "." && name != "..");
    for (unsigned char c : name) FUZZ_CHECK(c != '/' && c >= 0x20 && c != 0x7F);
    for (auto code : quelm::decode_utf8_lossy(name)) FUZZ_CHECK(code < 0x80 || code > 0x9F);
}

const std::filesystem::path& folder() {
    static const std::filesystem::path made = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelm-fuzz-names-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        return std::filesystem::path(pattern);
    }();
    // libFuzzer ends a run with exit(), which leaves the folder behind otherwise.
    static const bool removed_at_exit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }) == 0;
    (void)removed_at_exit;
    return made;
}

void check_name(std::string_view proposed) {
    auto cleaned = quelm::sanitize_file_name(proposed);
    check_usable_name(cleaned);
    if (well_formed_utf8(proposed)) FUZZ_CHECK(well_formed_utf8(cleaned));

    auto name = quelm::shorten_file_name(cleaned);
    check_usable_name(name);
    FUZZ_CHECK(name.size() <= quelm::MAX_FILE_NAME_BYTES);
    if (cleaned.size() <= quelm::MAX_FILE_NAME_BYTES) FUZZ_CHECK(name == cleaned);
    if (well_formed_utf8(cleaned)) FUZZ_CHECK(well_formed_utf8(name));

    // The name taken: the path found instead lies in the folder, fits and is free.
    auto taken = folder() / name;
    int fd = ::open(taken.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    FUZZ_CHECK(fd >= 0);
    ::close(fd);
    auto path = quelm::unique_download_path(folder(), name);
    auto found = path.filename().string();
    FUZZ_CHECK(path.parent_path() == folder());
    FUZZ_CHECK(found != name);
    check_usable_name(found);
    FUZZ_CHECK(found.size() <= quelm::MAX_FILE_NAME_BYTES);
    if (well_formed_utf8(name)) FUZZ_CHECK(well_formed_utf8(found));
    FUZZ_CHECK(!std::filesystem::exists(std::filesystem::symlink_status(path)));
    ::unlink(taken.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto text = quelm::fuzz::as_text(data, size);
    check_name(text);
    check_name(quelm::utf8_lossy(text));
    return 0;
}
