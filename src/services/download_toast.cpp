#include "services/download_toast.h"

namespace quelm {

// Placeholder until notifications land: showing nothing is the silent failure.
void show_download_toast(const AppHandlePtr&, const std::filesystem::path&, const std::string&) {}

}  // namespace quelm
