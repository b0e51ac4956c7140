#pragma once

#include <string>
#include <vector>

#include "ports/link_opener.h"

namespace quelm::testing {

// Records the links handed to the user's programs; may be told to fail.
class FakeLinkOpener : public LinkOpener {
public:
    Status open_link(const std::string& url) override {
        opened.push_back(url);
        if (fails) return std::unexpected(std::string("no handler"));
        return {};
    }

    std::vector<std::string> opened;
    bool fails = false;
};

}  // namespace quelm::testing
