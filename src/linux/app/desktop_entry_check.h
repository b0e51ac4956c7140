#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quelm::linux_shell {

// Checks the client's desktop entry and its icon once a run, and rewrites
// them where they differ; writes neither where a package installed the
// entry. The entry is the handler of quelm: links as much
// as the notifications' identity, so it is checked at every start. It waits
// until the service page is up (`page_loaded`), so it never competes with the
// first page load, or at most a fallback delay. Main thread only.
class DesktopEntryCheck : public std::enable_shared_from_this<DesktopEntryCheck> {
public:
    DesktopEntryCheck(std::string app_id, std::filesystem::path executable);

    // Arms the fallback delay.
    void start();
    // The service page, or the page saying it is out of reach, has loaded.
    void page_loaded() { run_once(); }

private:
    void run_once();

    std::string m_app_id;
    std::filesystem::path m_executable;
    bool m_due = false;
};

}  // namespace quelm::linux_shell
