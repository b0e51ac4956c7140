/*
 * Checks answer_command_line, which decides whether the program answers a command line itself or
 * leaves it to the client. An empty result means the client runs. Otherwise the answer carries an
 * exit code plus the text for standard output and standard error. Version and help exit with 0,
 * and an unknown option exits with 2 and a one-line error pointing at --help.
 */
#include <gtest/gtest.h>

#include "shell/command_line.h"

namespace quelm {
namespace {

struct LineCase {
    const char* what;
    std::vector<std::string> args;
    // -1: the client runs with these arguments.
    int exit_code;
    // Only a prefix of standard output is compared, so the help text can grow without changing
    // these rows.
    const char* out_starts_with;
    const char* err;
};

TEST(CommandLine, AnswersOrLetsTheClientRun) {
    // Arguments are scanned in order: the first of --version and --help decides, an unknown option
    // before --help still fails, and --help after a link still answers. Toolkit options such as
    // --name take the next argument as their value, so a following --help is not ours. Everything
    // after -- is an operand. A known flag given =value counts as unknown.
    const LineCase cases[] = {
        {"no arguments", {"quelm"}, -1, "", ""},
        {"a link", {"quelm", "quelm://project/abc?task=7"}, -1, "", ""},
        {"hidden start", {"quelm", "--autostart"}, -1, "", ""},
        {"hidden start with a link", {"quelm", "--autostart", "quelm://x"}, -1, "", ""},
        {"a desktop's empty %u and a lone dash", {"quelm", "", "-"}, -1, "", ""},
        {"toolkit options with their values", {"quelm", "--display=:1", "--class", "Quelm", "--name", "q"}, -1, "", ""},
        {"toolkit flags", {"quelm", "--sync", "--g-fatal-warnings", "--gapplication-service"}, -1, "", ""},
        {"an option's value that looks like ours", {"quelm", "--name", "--help"}, -1, "", ""},
        {"after -- only operands", {"quelm", "--", "--help", "--bogus"}, -1, "", ""},
        {"version", {"quelm", "--version"}, 0, "quelm 1.8.25\n", ""},
        {"help", {"quelm", "--help"}, 0, "Usage: quelm [--autostart] [quelm:LINK]\n", ""},
        {"short help", {"quelm", "-h"}, 0, "Usage: quelm", ""},
        {"help after a link", {"quelm", "quelm://x", "--help"}, 0, "Usage: quelm", ""},
        {"the first of help and version", {"quelm", "--version", "--help"}, 0, "quelm 1.8.25\n", ""},
        {"unknown long option", {"quelm", "--bogus"}, 2, "", "quelm: unknown option --bogus (see quelm --help)\n"},
        {"unknown short option", {"quelm", "-x"}, 2, "", "quelm: unknown option -x (see quelm --help)\n"},
        {"a flag given a value", {"quelm", "--autostart=yes"}, 2, "",
         "quelm: unknown option --autostart=yes (see quelm --help)\n"},
        {"a toolkit flag given a value", {"quelm", "--sync=1"}, 2, "", "quelm: unknown option --sync=1 (see quelm --help)\n"},
        {"a near miss of version", {"quelm", "--versions"}, 2, "", "quelm: unknown option --versions (see quelm --help)\n"},
        {"unknown before help", {"quelm", "--bogus", "--help"}, 2, "", "quelm: unknown option --bogus (see quelm --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The version string is passed in, and the version answer echoes it back after the program
        // name.
        auto answer = answer_command_line(c.args, "1.8.25");
        if (c.exit_code < 0) {
            // The streamed message is only built when the check fails, which is exactly when an
            // answer exists to print.
            EXPECT_FALSE(answer) << answer->out << answer->err;
            continue;
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->exit_code, c.exit_code);
        EXPECT_TRUE(answer->out.starts_with(c.out_starts_with)) << answer->out;
        // A failing command line writes nothing to standard output; only the error line goes to
        // standard error.
        if (c.exit_code != 0) {
            EXPECT_EQ(answer->out, "");
        }
        EXPECT_EQ(answer->err, c.err);
    }
}

// Help must mention the link operand, --autostart and --version. The rest of its wording is not
// pinned.
TEST(CommandLine, HelpNamesWhatTheCommandLineTakes) {
    auto help = answer_command_line({"quelm", "--help"}, "1.8.25");
    ASSERT_TRUE(help);
    EXPECT_NE(help->out.find("quelm:LINK"), std::string::npos);
    EXPECT_NE(help->out.find("--autostart"), std::string::npos);
    EXPECT_NE(help->out.find("--version"), std::string::npos);
}

}  // namespace
}  // namespace quelm
