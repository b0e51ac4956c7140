#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelm {

// The URL Standard's host parser: the serialized host (a lower-case ASCII
// domain, a dotted IPv4 address, "[...]" for IPv6, or an opaque host), or
// nothing when the text is no valid host. `input` must be valid UTF-8.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace quelm
