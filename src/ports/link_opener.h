#pragma once

#include <string>

#include "base/status.h"

namespace quelm {

// Hands a link to the program the user chose for its kind (the browser for
// web links, the mail program for mailto:). Main thread only.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;

    // Starts opening; a failure found later is reported by the adapter, as
    // the page has been answered by then.
    virtual Status open_link(const std::string& url) = 0;
};

}  // namespace quelm
