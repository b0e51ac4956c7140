#pragma once

#include <memory>

#include "ports/sound_player.h"

namespace quelm::linux_shell {

// The notification sound of the desktop's sound theme, through libcanberra.
std::unique_ptr<SoundPlayer> make_linux_sound_player();

}  // namespace quelm::linux_shell
