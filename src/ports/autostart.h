#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace quelm {

// Whether the desktop starts the client by itself when the user signs in.
// Main thread.
class Autostart {
public:
    virtual ~Autostart() = default;

    // launch_args: what the client started at sign-in receives after its own name.
    virtual Status enable(const std::vector<std::string>& launch_args) = 0;
    virtual Status disable() = 0;
    virtual bool is_enabled() = 0;
};

}  // namespace quelm
