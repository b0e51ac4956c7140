// The notification sound through libcanberra, which picks the sound from the
// desktop's sound theme and plays it on whatever backend it finds.
#include <mutex>

#include <canberra.h>

#include "linux/notifications/canberra_sound_player.h"

namespace quelm::linux_shell {

namespace {

// The freedesktop sound theme's name for a new notification.
constexpr const char* NOTIFICATION_SOUND_ID = "message-new-instant";

class CanberraSoundPlayer final : public SoundPlayer {
public:
    CanberraSoundPlayer() {
        if (ca_context_create(&m_context) != CA_SUCCESS) m_context = nullptr;
    }
    ~CanberraSoundPlayer() override {
        if (m_context) ca_context_destroy(m_context);
    }

    void play_notification_sound() override {
        std::lock_guard lock(m_mutex);
        if (!m_context) return;
        // Returns at once; a theme without the sound plays nothing.
        ca_context_play(m_context, 0, CA_PROP_EVENT_ID, NOTIFICATION_SOUND_ID, CA_PROP_EVENT_DESCRIPTION,
                        "Notification", nullptr);
    }

private:
    std::mutex m_mutex;
    ca_context* m_context = nullptr;
};

}  // namespace

std::unique_ptr<SoundPlayer> make_linux_sound_player() { return std::make_unique<CanberraSoundPlayer>(); }

}  // namespace quelm::linux_shell
