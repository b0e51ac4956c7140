#pragma once

#include <memory>

#include "ports/file_manager.h"
#include "ports/notifier.h"
#include "ports/sound_player.h"

namespace quelm {

// Call on the main thread before the main loop runs: the adapters listen to
// the session bus on the default main context.
std::unique_ptr<Notifier> make_linux_notifier();
std::unique_ptr<SoundPlayer> make_linux_sound_player();
std::unique_ptr<FileManager> make_linux_file_manager();

}  // namespace quelm
