#pragma once

#include <gio/gio.h>

#include <string>

namespace quelm::linux_shell {

// What a launcher hands a started program for the user's action behind the
// launch: a Wayland activation token, or an X11 startup id (whose "_TIME"
// part carries the time of the click).
struct LaunchTokens {
    std::string wayland;
    std::string x11;
};

// This launch's tokens. Read them before GDK starts: it takes them out of
// the environment.
LaunchTokens tokens_of_this_launch();

// A second launch's tokens, from the environment it sent along; GTK's own
// launcher side also passes the startup id as platform data.
LaunchTokens tokens_of_command_line(GApplicationCommandLine* command_line);

// The token the running client's display understands, else the other one.
std::string token_for_display(const LaunchTokens& tokens);

// Puts the tokens back into the environment, which goes along with the
// command line a launch hands over to the running client.
void restore_launch_tokens(const LaunchTokens& tokens);

}  // namespace quelm::linux_shell
