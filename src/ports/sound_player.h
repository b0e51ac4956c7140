#pragma once

namespace quelm {

// The desktop's sound for a new notification. Any thread; returns at once,
// playing goes on in the background; nothing is reported.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    virtual void play_notification_sound() = 0;
};

}  // namespace quelm
