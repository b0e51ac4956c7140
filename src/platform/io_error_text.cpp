#include "platform/io_error_text.h"

#include "platform/format_text.h"

namespace quelm {

std::string io_error_text(const std::error_code& error) {
    return format_text("{} (os error {})", error.message(), error.value());
}

}  // namespace quelm
