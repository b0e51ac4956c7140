#pragma once

#include <filesystem>

#include "base/status.h"

namespace quelm {

// The desktop clipboard. Main thread only.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;

    // Puts this one file on the clipboard so that a paste in a file manager
    // inserts the file itself. The error is the text the page receives.
    virtual Status set_file(const std::filesystem::path& path) = 0;
};

}  // namespace quelm
