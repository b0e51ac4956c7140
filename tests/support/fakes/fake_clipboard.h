#pragma once

#include <filesystem>
#include <vector>

#include "ports/clipboard_port.h"

namespace quelm::testing {

// Records each file put on the clipboard and answers with `answer`.
class FakeClipboard : public ClipboardPort {
public:
    Status answer = {};
    std::vector<std::filesystem::path> files;
    Status set_file(const std::filesystem::path& path) override {
        files.push_back(path);
        return answer;
    }
};

}  // namespace quelm::testing
