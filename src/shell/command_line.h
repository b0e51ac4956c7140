#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

// What this process says and how it ends when its own command line asks for
// an answer instead of the client.
struct CommandLineAnswer {
    int exit_code = 0;
    std::string out;  // for the standard output
    std::string err;  // for the standard error
};

inline constexpr int USAGE_EXIT_CODE = 2;

// Reads the launch's arguments (the program first). Nothing when the client
// runs with them: a quelm: link or other operand, "--autostart", and the
// toolkit's options a desktop may pass on. Otherwise the answer to
// "--version", "--help" or an unknown option, whichever comes first.
std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string>& args,
                                                     std::string_view version);

}  // namespace quelm
