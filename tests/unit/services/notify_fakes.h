/*
 * Test doubles for the notification ports, plus a rig that plugs them all into one FakeApp. The
 * notifier and the sound player append to one shared CallLog, so a test can check which was called
 * first. The notifier moves each click handler into the toast it hands back and keeps only weak
 * references, so a test can see when the client releases a toast. The window and file manager
 * doubles record their calls by name, and TempFolder and read_file_bytes serve tests that write
 * real files.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ports/file_manager.h"
#include "ports/known_folders.h"
#include "ports/notifier.h"
#include "ports/sound_player.h"
#include "ports/window_port.h"
#include "support/fake_app.h"

namespace quelm::testing {

// What the fakes saw, in order, across ports ("show", "sound", ...).
struct CallLog {
    // Takes the mutex so that ports called from different threads can append without racing;
    // entries is read directly, so tests read it only once the calls are done.
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::mutex mutex;
    std::vector<std::string> entries;
};

// A local app-data folder is given only through local, which starts as an error; every other
// lookup reports nothing or an error.
class LocalDataFolderStub : public KnownFolders {
public:
    Result<std::filesystem::path> roaming_app_config_folder(std::string_view) const override {
        return std::unexpected(std::string(UNKNOWN_PATH_TEXT));
    }
    Result<std::filesystem::path> local_app_data_folder(std::string_view app_id) const override {
        // Counted and remembered so that tests can check how often, and for which app id, the
        // folder was asked for.
        ++lookups;
        last_app_id = std::string(app_id);
        return local;
    }
    std::optional<std::filesystem::path> downloads_known_folder() const override { return std::nullopt; }
    std::optional<std::filesystem::path> profile_known_folder() const override { return std::nullopt; }
    std::optional<std::string> read_environment_variable(std::string_view) const override { return std::nullopt; }

    Result<std::filesystem::path> local = std::unexpected(std::string(UNKNOWN_PATH_TEXT));
    mutable int lookups = 0;
    mutable std::string last_app_id;
};

// A shown toast owns its click handler, as the real adapter's does; the
// notifier keeps only weak references to click through.
class FakeNotifier : public Notifier {
public:
    struct Shown {
        ToastRequest request;  // on_activated moved into the toast
        std::weak_ptr<std::function<void(const std::string&)>> handler;
        std::weak_ptr<int> alive;  // expires when the client releases the toast
    };

    // "show" is logged before failure is checked, so a failed show still appears in the log; a
    // failed show records nothing in shown.
    Result<std::unique_ptr<ShownToast>> show(ToastRequest request) override {
        if (log) log->add("show");
        if (failure) return std::unexpected(*failure);
        auto toast = std::make_unique<Toast>();
        // The handler moves into a shared_ptr owned by the returned toast. shown gets only a weak
        // reference, so once the toast is released, click returns false.
        if (request.on_activated)
            toast->handler = std::make_shared<std::function<void(const std::string&)>>(std::move(request.on_activated));
        // Cleared so that the recorded request holds no copy of the handler or of whatever it
        // captured.
        request.on_activated = nullptr;
        shown.push_back({std::move(request), toast->handler, toast->alive});
        return toast;
    }

    // Clicks the i-th shown toast; false when it has no live handler.
    bool click(std::size_t i, const std::string& token = {}) {
        // Fails when the toast had no handler or has already been released.
        auto handler = shown.at(i).handler.lock();
        if (!handler) return false;
        (*handler)(token);
        return true;
    }

    std::optional<std::string> failure;
    CallLog* log = nullptr;
    std::vector<Shown> shown;

private:
    struct Toast : ShownToast {
        std::shared_ptr<std::function<void(const std::string&)>> handler;
        std::shared_ptr<int> alive = std::make_shared<int>(0);
    };
};

class FakeSoundPlayer : public SoundPlayer {
public:
    void play_notification_sound() override {
        if (log) log->add("sound");
        ++plays;
    }
    CallLog* log = nullptr;
    int plays = 0;
};

class FakeFileManager : public FileManager {
public:
    struct Call {
        std::string method;
        std::filesystem::path path;
        std::string startup_id;
    };
    void show_item_selected(const std::filesystem::path& item, std::string_view startup_id) override {
        calls.push_back({"show_item_selected", item, std::string(startup_id)});
    }
    void show_folder(const std::filesystem::path& folder, std::string_view startup_id) override {
        calls.push_back({"show_folder", folder, std::string(startup_id)});
    }
    std::vector<Call> calls;
};

// Every call is recorded by name, and focus includes its token as "focus(token)";
// dev_tools_visible answers false without recording anything.
class RecordingWindow : public WindowPort {
public:
    explicit RecordingWindow(std::string label) : m_label(std::move(label)) {}
    std::string label() const override { return m_label; }
    Status show() override { return record("show"); }
    Status hide() override { return record("hide"); }
    Status unminimize() override { return record("unminimize"); }
    Status focus(std::string_view activation_token) override {
        return record("focus(" + std::string(activation_token) + ")");
    }
    Status set_overlay_icon(const RgbaImage*) override { return record("set_overlay_icon"); }
    Status set_taskbar_progress(TaskbarProgressStatus, std::optional<unsigned>) override {
        return record("set_taskbar_progress");
    }
    Status request_attention(std::optional<AttentionKind>) override { return record("request_attention"); }
    Result<bool> dev_tools_visible() override { return false; }
    Status show_dev_tools() override { return record("show_dev_tools"); }
    Status hide_dev_tools() override { return record("hide_dev_tools"); }

    // Fails every call after recording it: the caller must go on regardless.
    bool failing = false;
    std::vector<std::string> calls;

private:
    // The call is recorded before it fails, so a failed call still shows up in calls.
    Status record(std::string call) {
        calls.push_back(std::move(call));
        if (failing) return std::unexpected(std::string("window gone"));
        return {};
    }
    std::string m_label;
};

// A FakeApp with every notification port plugged in.
struct NotifyRig {
    // The app holds raw pointers to these members. app is declared last, so it is destroyed first,
    // before the ports it points at.
    NotifyRig() {
        app->known_folders_port = &folders;
        app->notifier_port = &notifier;
        app->sound_port = &sound;
        app->file_manager_port = &file_manager;
        notifier.log = &log;
        sound.log = &log;
    }
    CallLog log;
    LocalDataFolderStub folders;
    FakeNotifier notifier;
    FakeSoundPlayer sound;
    FakeFileManager file_manager;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
};

// A fresh folder below the system's temporary folder, removed afterwards.
class TempFolder {
public:
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string;
    // if the folder cannot be made, the test run aborts.
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelm-notify-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    // Removal errors are ignored so that the destructor never throws.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Copying is deleted so that the folder has exactly one owner to remove it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
inline std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quelm::testing
