#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quelm {

// One thing that happened to a running sidecar, in arrival order.
struct SidecarEvent {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind = Kind::Error;
    // Stdout/Stderr: a piece of that stream, ending at a line end where the
    // stream has one (a line is never split unless it is very long).
    // Error: a text about reading the streams.
    std::string data;
    // Terminated: the exit code of a normal exit, or the signal that ended it.
    std::optional<int> exit_code;
    std::optional<int> signal;
};

// The receiving end of a sidecar's events. Terminated is the last event;
// after it the channel is closed.
class SidecarEvents {
public:
    virtual ~SidecarEvents() = default;
    // Blocks until the next event; none once the channel is closed.
    virtual std::optional<SidecarEvent> next() = 0;
};

// The handle of a started sidecar. Dropping it does not stop the process.
class SidecarChild {
public:
    virtual ~SidecarChild() = default;
    // Ends the process at once. A process that has already ended counts as
    // ended. Any thread; may be called more than once.
    virtual Status kill() = 0;
};

// A program shipped beside the client, with its arguments: each element is
// one argument, never split or interpreted by a shell.
struct SidecarCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
};

struct RunningSidecar {
    std::unique_ptr<SidecarEvents> events;
    std::unique_ptr<SidecarChild> child;
};

// Starts the programs that ship in the folder of the client's executable.
// Any thread.
class SidecarLauncher {
public:
    virtual ~SidecarLauncher() = default;
    // The sidecar of this name; fails only when the folder is unknown.
    virtual Result<SidecarCommand> resolve(std::string_view name) = 0;
    // Starts it with its standard output and standard error read by the
    // launcher; fails when it cannot be started (no such file, ...). The
    // sidecar is killed when the client ends, and also when the starting
    // thread ends: start it from a thread that waits for its end.
    virtual Result<RunningSidecar> spawn(const SidecarCommand& command) = 0;
};

}  // namespace quelm
