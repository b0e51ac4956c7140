#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelm {

// The text of a failed notification call, in the form the page knows from
// platform failures: the description, a blank, and the failure's code in
// parentheses as "0x" and eight upper-case hexadecimal digits. Trailing white
// space of the description is dropped; with no description left the text is
// the code alone ("0x80A10000").
std::string winrt_error_text(std::string_view description, std::uint32_t code);

}  // namespace quelm
