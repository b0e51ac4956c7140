#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "ports/folder_picker.h"

namespace quelm::testing {

// Answers each open() at once with the scripted choice, or, while `hold`
// is set, keeps the dialog "open" until the test answers or drops it.
class FakeFolderPicker : public FolderPicker {
public:
    using Done = std::function<void(std::optional<PickedFolder>)>;
    std::optional<PickedFolder> choice;
    bool hold = false;
    std::vector<Done> open_dialogs;
    int opened = 0;
    void open(Done done) override {
        ++opened;
        if (hold) return open_dialogs.push_back(std::move(done));
        done(choice);
    }
};

}  // namespace quelm::testing
