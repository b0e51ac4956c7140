/*
 * Counts notification sounds and, when a CallLog is attached, logs "sound" to order it among other
 * calls.
 */
#pragma once

#include "ports/sound_player.h"
#include "support/fakes/call_log.h"

namespace quelm::testing {

class FakeSoundPlayer : public SoundPlayer {
public:
    void play_notification_sound() override {
        if (log) log->add("sound");
        ++plays;
    }
    CallLog* log = nullptr;
    int plays = 0;
};

}  // namespace quelm::testing
