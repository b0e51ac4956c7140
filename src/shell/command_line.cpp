#include "shell/command_line.h"

#include <algorithm>
#include <array>

#include "base/format_text.h"

namespace quelm {
namespace {

constexpr char USAGE[] =
    "Usage: quelm [--autostart] [quelm:LINK]\n"
    "\n"
    "Opens the quelm messenger, or brings the running client forward.\n"
    "\n"
    "  quelm:LINK     open a quelm: link in the client\n"
    "  --autostart    start with the window hidden, as at sign-in\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n";

// GTK's, GDK's and GApplication's options: a desktop or a wrapper may pass
// them on, so they are let through rather than refused.
constexpr std::array<std::string_view, 9> TOOLKIT_OPTIONS_WITH_VALUE = {
    "--display",   "--screen",       "--class",     "--name",         "--gtk-module",
    "--gtk-debug", "--gtk-no-debug", "--gdk-debug", "--gdk-no-debug",
};
constexpr std::array<std::string_view, 3> TOOLKIT_FLAGS = {"--g-fatal-warnings", "--sync", "--gapplication-service"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string>& args,
                                                     std::string_view version) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // After "--" everything is an operand, even what looks like an option.
        if (arg == "--") break;
        // Operands (a link, or what a desktop's %u gives) and a lone "-".
        if (!arg.starts_with('-') || arg == "-") continue;
        if (arg == "--autostart") continue;
        if (arg == "--version")
            return CommandLineAnswer{.exit_code = 0, .out = format_text("quelm {}\n", version), .err = {}};
        if (arg == "--help" || arg == "-h") return CommandLineAnswer{.exit_code = 0, .out = USAGE, .err = {}};
        std::string_view name = arg.substr(0, arg.find('='));
        bool has_value = name.size() < arg.size();
        if (!has_value && listed(TOOLKIT_FLAGS, name)) continue;
        if (listed(TOOLKIT_OPTIONS_WITH_VALUE, name)) {
            // "--display=:1" or "--display :1".
            if (!has_value) ++i;
            continue;
        }
        return CommandLineAnswer{
            .exit_code = USAGE_EXIT_CODE,
            .out = {},
            .err = format_text("quelm: unknown option {} (see quelm --help)\n", arg),
        };
    }
    return std::nullopt;
}

}  // namespace quelm
