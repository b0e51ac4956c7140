#include "shell/fatal_error.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quelm {

void fatal_error(std::string_view message) {
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(FATAL_EXIT_CODE);
}

}  // namespace quelm
