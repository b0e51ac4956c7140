#pragma once

// Xlib defines macros (Status, None, Bool, Success, ...) that collide with
// ordinary C++ names, our own Status among them. Include X11 headers only
// through this file, which takes the colliding macros back out.
#include <gdk/gdkx.h>

#undef Status
#undef None
#undef Bool
#undef True
#undef False
#undef Success
#undef Always
