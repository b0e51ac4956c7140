/*
 * Tests the Linux sidecar launcher by writing small /bin/sh scripts named ffmpeg into a temporary
 * folder, resolving that name and spawning it. A run reports through an event stream; collect
 * drains it into stdout and stderr text, the stdout pieces and the Terminated event. It also
 * counts any events that arrive after Terminated. The tests cover argument passing, the folder
 * lookup, failures to start, exit codes and signals, kill, inherited descriptors, large output and
 * an end reported while a background descendant still holds the pipes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "linux/io/posix_sidecar_launcher.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using linux_shell::make_linux_sidecar_launcher;
using linux_shell::SidecarFolderLookup;
namespace fs = std::filesystem;

// Events drained from one run; events_after_terminated stays 0 when Terminated is the last event.
struct Collected {
    std::string out;
    std::string err;
    std::vector<std::string> out_pieces;
    std::optional<SidecarEvent> terminated;
    std::size_t events_after_terminated = 0;
};

Collected collect(SidecarEvents& events) {
    Collected c;
    // Reads until next() returns nothing, which is how the stream ends.
    while (auto event = events.next()) {
        if (c.terminated) ++c.events_after_terminated;
        switch (event->kind) {
        case SidecarEvent::Kind::Stdout:
            c.out += event->data;
            c.out_pieces.push_back(event->data);
            break;
        case SidecarEvent::Kind::Stderr: c.err += event->data; break;
        // An Error event fails the test, but draining goes on so the rest of the output is still
        // checked.
        case SidecarEvent::Kind::Error: ADD_FAILURE() << "error event: " << event->data; break;
        case SidecarEvent::Kind::Terminated: c.terminated = *event; break;
        }
    }
    return c;
}

// A folder of its own holding a stand-in "ffmpeg" script.
class SidecarLauncherTest : public ::testing::Test {
protected:
    // Each test gets a launcher bound to its own temp folder, so resolve finds only the script
    // written there.
    void SetUp() override { m_launcher = make_linux_sidecar_launcher(m_folder); }

    void write_sidecar(const std::string& body) {
        auto path = m_folder / "ffmpeg";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // owner_all sets read, write and execute for the owner only, enough for spawn to run the
        // script.
        fs::permissions(path, fs::perms::owner_all);
    }

    // Resolves ffmpeg inside the folder, replaces its arguments and spawns it, reporting the
    // launcher's error text on failure.
    RunningSidecar start(std::vector<std::string> args = {}) {
        auto command = m_launcher->resolve("ffmpeg");
        EXPECT_TRUE(command.has_value());
        command->args = std::move(args);
        auto running = m_launcher->spawn(*command);
        EXPECT_TRUE(running.has_value()) << running.error();
        return std::move(*running);
    }

    testing::TempFolder m_temp;
    fs::path m_folder = m_temp.path();
    std::unique_ptr<SidecarLauncher> m_launcher;
};

TEST_F(SidecarLauncherTest, PassesEachArgumentUnchangedAndReportsBothStreamsAndExitCode) {
    // The script prints each argument in brackets, so an empty argument shows as [] and a split or
    // expanded one would show as different lines.
    write_sidecar("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; echo problem >&2; exit 3");
    // Spaces, an empty string, option-like, quoted, glob, command-substitution and separator text
    // must each arrive as one literal argument.
    auto running = start({"a b", "", "-f", "$(touch pwned)", "'q'", "*", ";", "\xc3\xbc"});
    auto c = collect(*running.events);
    EXPECT_EQ(c.out, "[a b]\n[]\n[-f]\n[$(touch pwned)]\n['q']\n[*]\n[;]\n[\xc3\xbc]\n");
    EXPECT_EQ(c.err, "problem\n");
    ASSERT_TRUE(c.terminated);
    EXPECT_EQ(c.terminated->exit_code, 3);
    EXPECT_FALSE(c.terminated->signal);
    EXPECT_EQ(c.events_after_terminated, 0u);
    // The $(touch pwned) argument was passed as text only, so no file named pwned was created.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(SidecarLauncherTest, ResolvesInsideItsFolderOnly) {
    // resolve gives the path inside the folder even though no script has been written there in
    // this test.
    EXPECT_EQ(m_launcher->resolve("ffmpeg")->program, m_folder / "ffmpeg");
    // The folder is asked for at each lookup, and its failure is the lookup's text.
    int lookups = 0;
    auto unreadable = make_linux_sidecar_launcher(SidecarFolderLookup([&]() -> Result<fs::path> {
        ++lookups;
        return std::unexpected(std::string("Permission denied (os error 13)"));
    }));
    EXPECT_EQ(unreadable->resolve("ffmpeg").error(), "Permission denied (os error 13)");
    EXPECT_EQ(unreadable->resolve("ffmpeg").error(), "Permission denied (os error 13)");
    EXPECT_EQ(lookups, 2);
    // By default the folder is the running program's.
    auto running = make_linux_sidecar_launcher();
    EXPECT_EQ(running->resolve("ffmpeg")->program, fs::read_symlink("/proc/self/exe").parent_path() / "ffmpeg");
}

TEST_F(SidecarLauncherTest, MissingOrUnrunnableSidecarFailsToStart) {
    // resolve succeeds for a file that does not exist; only spawn fails, with the errno text and
    // its number.
    auto command = m_launcher->resolve("ffmpeg");
    auto missing = m_launcher->spawn(*command);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // A file without an execute bit fails at spawn time with error 13.
    std::ofstream(m_folder / "ffmpeg") << "not a program\n";
    fs::permissions(m_folder / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
    auto not_executable = m_launcher->spawn(*command);
    ASSERT_FALSE(not_executable.has_value());
    EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");
}

TEST_F(SidecarLauncherTest, ReportsTheSignalThatEndedIt) {
    // The shell sends SIGSEGV to itself after its output is written.
    write_sidecar("echo before; kill -SEGV $$");
    auto c = collect(*start().events);
    EXPECT_EQ(c.out, "before\n");
    ASSERT_TRUE(c.terminated);
    EXPECT_EQ(c.terminated->signal, SIGSEGV);
    // When a signal ended the process, signal holds its number and exit_code is empty.
    EXPECT_FALSE(c.terminated->exit_code);
}

TEST_F(SidecarLauncherTest, KillEndsTheProcessAndLaterKillsAreHarmless) {
    // exec replaces the shell with sleep, so the kill lands on the process that would otherwise
    // run for 60 s.
    write_sidecar("echo started; exec sleep 60");
    auto running = start();
    // Waiting for the first output makes sure the script is running before it is killed.
    auto first = running.events->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, "started\n");
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(running.child->kill().has_value());
    auto c = collect(*running.events);
    // The end must arrive well before the sleep's 60 s would run out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    ASSERT_TRUE(c.terminated);
    EXPECT_EQ(c.terminated->signal, SIGKILL);
    // Reaped: the same handle must not signal whatever has that id now.
    EXPECT_TRUE(running.child->kill().has_value());
}

TEST_F(SidecarLauncherTest, ChildGetsNoDescriptorOfTheClientAndReadsNothing) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // Descriptors 0 to 2 are in use, so the test's own descriptor is 3 or above.
    ASSERT_GE(leaked, 3);
    // A plain command, not a pipeline: while the shell sets up a pipeline it
    // holds the pipes' descriptors itself, and the listing would show them.
    write_sidecar(
        "ls /proc/$$/fd; echo end; readlink /proc/$$/fd/0; "
        "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked || echo clean");
    // The script lists its descriptors, marks the end of that list, prints what stdin points to
    // and whether the test's descriptor number is open.
    auto c = collect(*start().events);
    ::close(leaked);
    // Besides the standard three, only the shell's own descriptor for its
    // script (10 and up) may be open.
    std::istringstream listed(c.out.substr(0, c.out.find("end\n")));
    // Numbers above 2 from the listing, i.e. anything beyond stdin, stdout and stderr.
    std::vector<int> others;
    for (int fd; listed >> fd;)
        if (fd > 2) others.push_back(fd);
    std::sort(others.begin(), others.end());
    ASSERT_LE(others.size(), 1u) << c.out;
    if (!others.empty()) {
        EXPECT_GE(others[0], 10) << c.out;
    }
    // stdin is /dev/null, so the child has nothing to read.
    EXPECT_NE(c.out.find("\n/dev/null\n"), std::string::npos) << c.out;
    // The descriptor opened without O_CLOEXEC did not reach the child.
    EXPECT_NE(c.out.find("clean\n"), std::string::npos) << c.out;
}

TEST_F(SidecarLauncherTest, LargeOutputArrivesWholeInLineAlignedPieces) {
    // 200000 lines of stdout take many reads to deliver, and 1000 lines go to stderr.
    write_sidecar("seq 1 200000; seq 1 1000 >&2");
    auto c = collect(*start().events);
    std::string expected;
    for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(c.out, expected);
    EXPECT_GT(c.out_pieces.size(), 1u);
    // Every stdout piece ends at a newline, so no line is split across two events.
    for (const auto& piece : c.out_pieces) EXPECT_EQ(piece.back(), '\n');
    // Digits plus newlines for 1 to 1000: 9×2 + 90×3 + 900×4 + 5 = 3893.
    EXPECT_EQ(c.err.size(), 3893u);
}

TEST_F(SidecarLauncherTest, EndIsReportedEvenWhenADescendantKeepsThePipesOpen) {
    // The background sleep inherits stdout and stderr and keeps them open for 60 s after the shell
    // exits; echo $! prints its pid.
    write_sidecar("sleep 60 & echo $!; exit 0");
    auto running = start();
    auto began = std::chrono::steady_clock::now();
    auto c = collect(*running.events);
    // collect must return long before the sleep ends, so the stream ends on the shell's exit even
    // while the pipes stay open.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    ASSERT_TRUE(c.terminated);
    EXPECT_EQ(c.terminated->exit_code, 0);
    ::kill(std::stoi(c.out), SIGKILL);
}

}  // namespace
}  // namespace quelm
