#include "base/io_error_text.h"

#include "base/format_text.h"

namespace quelm {

std::string io_error_text(const std::error_code& error) {
    // Errors of other categories (a library's own codes) read as their message.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return format_text("{} (os error {})", error.message(), error.value());
    return error.message();
}

}  // namespace quelm
