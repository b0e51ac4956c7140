#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ports/clipboard_port.h"
#include "ports/folder_picker.h"
#include "ports/http_client.h"
#include "ports/known_folders.h"
#include "support/fake_app.h"

namespace quelm::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelm-downloads-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs fn while the process may write no file past `bytes`: a write beyond
// fails with EFBIG, as on a file system that is full for this file.
inline void with_file_size_limit(rlim_t bytes, const std::function<void()>& fn) {
    rlimit saved{};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) std::abort();
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) std::abort();
    fn();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Matches text against a pattern in which each '#' stands for a decimal
// number; gives the numbers, or none when the text does not match.
inline std::optional<std::vector<std::uint64_t>> match_numbers(std::string_view text, std::string_view pattern) {
    std::vector<std::uint64_t> numbers;
    while (!pattern.empty()) {
        if (pattern.front() == '#') {
            std::size_t digits = 0;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
            if (digits == 0) return std::nullopt;
            numbers.push_back(std::stoull(std::string(text.substr(0, digits))));
            text.remove_prefix(digits);
        } else {
            if (text.empty() || text.front() != pattern.front()) return std::nullopt;
            text.remove_prefix(1);
        }
        pattern.remove_prefix(1);
    }
    if (!text.empty()) return std::nullopt;
    return numbers;
}

// Ends in a system error's " (os error N)".
inline bool ends_with_os_error(std::string_view text) {
    auto start = text.rfind(" (os error ");
    return start != std::string_view::npos && match_numbers(text.substr(start), " (os error #)").has_value();
}

// Known folders set by the test; every lookup may be made to fail.
class FakeKnownFolders : public KnownFolders {
public:
    std::optional<std::filesystem::path> roaming_base;  // the app id is joined below it
    std::optional<std::filesystem::path> local_base;
    std::optional<std::filesystem::path> downloads;
    std::optional<std::filesystem::path> profile;
    std::map<std::string, std::string, std::less<>> environment;

    Result<std::filesystem::path> roaming_app_config_folder(std::string_view app_id) const override {
        if (!roaming_base) return std::unexpected(std::string(UNKNOWN_PATH_TEXT));
        return *roaming_base / app_id;
    }
    Result<std::filesystem::path> local_app_data_folder(std::string_view app_id) const override {
        if (!local_base) return std::unexpected(std::string(UNKNOWN_PATH_TEXT));
        return *local_base / app_id;
    }
    std::optional<std::filesystem::path> downloads_known_folder() const override { return downloads; }
    std::optional<std::filesystem::path> profile_known_folder() const override { return profile; }
    std::optional<std::string> read_environment_variable(std::string_view name) const override {
        auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    }
};

// Answers by URL; records every GET. Safe from any thread.
class FakeHttpClient : public HttpClient {
public:
    // Runs inside each GET before it answers (to hold or interleave calls).
    std::function<void(const std::string& url)> on_get;

    void answer(const std::string& url, Result<HttpResponse> response) {
        std::lock_guard lock(m_mutex);
        m_answers[url] = std::move(response);
    }
    Result<HttpResponse> get(const std::string& url) override {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(url);
        }
        if (on_get) on_get(url);
        std::lock_guard lock(m_mutex);
        auto found = m_answers.find(url);
        if (found == m_answers.end()) return HttpResponse{404, {}};
        return found->second;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Result<HttpResponse>> m_answers;
    std::vector<std::string> m_requests;
};

inline Result<HttpResponse> ok_response(std::string body, int status = 200) {
    return HttpResponse{status, std::move(body)};
}

class FakeClipboard : public ClipboardPort {
public:
    Status answer = {};
    std::vector<std::filesystem::path> files;
    Status set_file(const std::filesystem::path& path) override {
        files.push_back(path);
        return answer;
    }
};

// Answers each open() at once with the scripted choice, or, while `hold`
// is set, keeps the dialog "open" until the test answers or drops it.
class FakeFolderPicker : public FolderPicker {
public:
    using Done = std::function<void(std::optional<PickedFolder>)>;
    std::optional<PickedFolder> choice;
    bool hold = false;
    std::vector<Done> open_dialogs;
    int opened = 0;
    void open(Done done) override {
        ++opened;
        if (hold) return open_dialogs.push_back(std::move(done));
        done(choice);
    }
};

// Every answer a command gave, in order; safe from any thread.
template <typename T>
class AnswerLog {
public:
    std::function<void(T)> recorder() {
        return [this](T answer) {
            std::lock_guard lock(m_mutex);
            m_answers.push_back(std::move(answer));
        };
    }
    std::vector<T> answers() const {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    // The one answer; a test failure when there were none or several.
    T only() const {
        auto all = answers();
        if (all.size() != 1) {
            ADD_FAILURE() << all.size() << " answers instead of one";
            return all.empty() ? T(std::unexpected(std::string("(no answer)"))) : all.front();
        }
        return all.front();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_answers;
};

// The "main thread" is whichever thread posts: posted work runs at once.
class InlineMainApp : public FakeApp {
public:
    void post_to_main(std::function<void()> fn) override { fn(); }
};

}  // namespace quelm::testing
