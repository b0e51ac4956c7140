#pragma once

#include <string>

namespace quelm::linux_shell {

// On an X11 display, a startup id whose "_TIME" part is the time of the
// user's last input to the client, for a program started on the user's
// behalf without a token of its own (a toast click on a server that sends
// none, a link the page opens): window managers weigh it against focus
// stealing. Empty elsewhere (a Wayland token comes only from the compositor)
// and before any input (a time of 0 asks for no focus at all). Main thread.
std::string x11_startup_id_for_last_input();

// The same with the X server's current time, for a user's action that has
// just happened outside the client (a click on a toast whose server sent no
// token). One round trip to the X server; empty off X11. Main thread.
std::string x11_startup_id_now();

}  // namespace quelm::linux_shell
