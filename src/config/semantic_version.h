#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quelm {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build_metadata;

    std::string to_string() const;  // "1.8.25", with "-pre" and "+build" when present
    bool operator==(const SemanticVersion&) const = default;
};

// Semantic Versioning 2.0.0: "MAJOR.MINOR.PATCH", then "-" and dot-separated
// pre-release identifiers, then "+" and build identifiers.
Result<SemanticVersion> parse_version(std::string_view text);

}  // namespace quelm
