#pragma once

#include <memory>

#include "ports/clipboard_port.h"

namespace quelm::linux_shell {

// GtkClipboard CLIPBOARD; main thread.
std::unique_ptr<ClipboardPort> make_gtk_clipboard();

}  // namespace quelm::linux_shell
