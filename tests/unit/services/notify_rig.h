#pragma once

#include <memory>
#include <optional>

#include "services/message_toast.h"

#include "support/fakes/call_log.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_file_manager.h"
#include "support/fakes/fake_known_folders.h"
#include "support/fakes/fake_notifier.h"
#include "support/fakes/fake_sound_player.h"

namespace quelm::testing {

// A FakeApp with every notification port plugged in; the notifier and the
// sound player log into one CallLog, to show their order.
struct NotifyRig {
    NotifyRig() {
        app->known_folders_port = &folders;
        app->notifier_port = &notifier;
        app->sound_port = &sound;
        app->file_manager_port = &file_manager;
        notifier.log = &log;
        sound.log = &log;
    }
    CallLog log;
    FakeKnownFolders folders;
    FakeNotifier notifier;
    FakeSoundPlayer sound;
    FakeFileManager file_manager;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
};

// show_toast's answer, given at once when the notifier answers at once.
inline Status show_toast_answered(const AppHandlePtr& app, const ShowToastArgs& args) {
    std::optional<Status> answer;
    show_toast(app, args, [&](Status status) { answer = std::move(status); });
    return answer.value_or(std::unexpected(std::string("unanswered")));
}

}  // namespace quelm::testing
