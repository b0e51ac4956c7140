/*
 * Appends one Call per request to calls, tagged with the method's name, so a test can check which
 * requests were made and in what order.
 */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ports/file_manager.h"

namespace quelm::testing {

// Records what the file manager was asked to show, in order.
class FakeFileManager : public FileManager {
public:
    struct Call {
        std::string method;
        std::filesystem::path path;
        std::string startup_id;
    };
    void show_item_selected(const std::filesystem::path& item, std::string_view startup_id) override {
        // The startup id is copied, since the view may not outlive the call.
        calls.push_back({"show_item_selected", item, std::string(startup_id)});
    }
    void show_folder(const std::filesystem::path& folder, std::string_view startup_id) override {
        calls.push_back({"show_folder", folder, std::string(startup_id)});
    }
    std::vector<Call> calls;
};

}  // namespace quelm::testing
