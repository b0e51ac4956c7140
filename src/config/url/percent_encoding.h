#pragma once

#include <string>
#include <string_view>

namespace quelm {

// The percent-encode sets of the URL Standard; each includes the ones above it.
enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);

// Appends `bytes` (valid UTF-8) to `out`, each byte of the set as "%XX".
void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set);

std::string percent_encoded(std::string_view bytes, PercentEncodeSet set);

// "%41" -> "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

// Replaces every ill-formed UTF-8 sequence by U+FFFD, as decoding with
// replacement and encoding again would.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace quelm
