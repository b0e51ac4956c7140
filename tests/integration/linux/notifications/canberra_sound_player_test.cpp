#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "integration/linux/bus_peer.h"
#include "linux/notifications/canberra_sound_player.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace quelm::testing {
namespace {

using linux_shell::make_linux_sound_player;

// The desktop's sound goes through ALSA's default device, which the test's
// own HOME turns into a file sink.
TEST(CanberraSoundPlayer, PlaysTheNotificationSoundOfTheSoundTheme) {
    TempFolder home;
    auto played = home.path() / "played.raw";
    std::ofstream(home.path() / ".asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \""
                                             << played.string() << "\"\n  format \"raw\"\n}\n";
    ScopedEnv use_home("HOME", home.path().string());

    auto player = make_linux_sound_player();
    player->play_notification_sound();

    // Playing runs in the background: wait until the file stops growing.
    std::uintmax_t size = 0, last = 0;
    int stable = 0;
    for (int i = 0; i < 200 && stable < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code error;
        size = std::filesystem::file_size(played, error);
        if (error) size = 0;
        stable = size > 0 && size == last ? stable + 1 : 0;
        last = size;
    }
    ASSERT_GT(size, 0u) << "nothing reached the sound device";
    auto samples = read_file_bytes(played);
    EXPECT_NE(samples.find_first_not_of('\0'), std::string::npos) << "only silence was played";
    // All of the theme's "message-new-instant", not a fallback sound: as
    // many 16-bit samples as the sound file decodes to.
    FILE* decoder = popen("ffmpeg -v error -i /usr/share/sounds/freedesktop/stereo/message-new-instant.oga "
                          "-f s16le - 2>/dev/null", "r");
    ASSERT_TRUE(decoder);
    std::size_t decoded = 0;
    char buffer[65536];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, decoder)) decoded += n;
    pclose(decoder);
    EXPECT_EQ(samples.size(), decoded);
}

}  // namespace
}  // namespace quelm::testing
