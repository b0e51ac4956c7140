#include "shell/command_line_links.h"

namespace quelm {

namespace {
constexpr char DEEP_LINK_SCHEME_PREFIX[] = "quelm:";
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i].starts_with(DEEP_LINK_SCHEME_PREFIX)) links.push_back(args[i]);
    return links;
}

}  // namespace quelm
