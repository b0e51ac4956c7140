#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelm {

// An absolute URL as the URL Standard's parser leaves it, each component in
// its serialised form.
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    std::string path;                   // "/a/b", or the opaque path
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string href() const;
    bool operator==(const Url&) const = default;
};

// Parses any text as an absolute URL (no base URL); nothing when the URL
// Standard's parser would fail. Ill-formed UTF-8 counts as U+FFFD.
std::optional<Url> parse_url(std::string_view input);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The path parser on its own, as the pathname setter runs it (path start
// state onwards, "?" and "#" encoded); `input` must be valid UTF-8.
std::string parse_path_component(std::string_view input, bool special);

}  // namespace quelm
