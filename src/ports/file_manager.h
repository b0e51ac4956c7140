#pragma once

#include <filesystem>
#include <string_view>

namespace quelm {

// Opens the user's file manager. Any thread; returns at once and reports
// nothing: the user sees the outcome. The startup id (an activation token)
// lets the desktop move focus to the file manager's window.
class FileManager {
public:
    virtual ~FileManager() = default;

    // The item's folder, with the item selected.
    virtual void show_item_selected(const std::filesystem::path& item, std::string_view startup_id) = 0;
    // The folder itself.
    virtual void show_folder(const std::filesystem::path& folder, std::string_view startup_id) = 0;
};

}  // namespace quelm
