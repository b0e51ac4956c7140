#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quelm {

// A folder the user picked: a local path, or only a URL for a location that
// has no local path (a remote share, say).
struct PickedFolder {
    std::optional<std::filesystem::path> path;
    std::string url;
};

// The desktop's folder chooser. Main thread only and asynchronous: open()
// returns at once and `done` runs later on the main thread, exactly once,
// with the folder or none when the user cancelled.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    virtual void open(std::function<void(std::optional<PickedFolder>)> done) = 0;
};

}  // namespace quelm
