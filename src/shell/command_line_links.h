#pragma once

#include <string>
#include <vector>

namespace quelm {

// The quelm: links on a command line, in order; args[0] is the program.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args);

}  // namespace quelm
