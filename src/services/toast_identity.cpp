#include "services/toast_identity.h"

#include <filesystem>
#include <string>

#include "config/app_context.h"
#include "embedded/toast_icon.h"
#include "base/io_error_text.h"
#include "ports/known_folders.h"
#include "base/write_file.h"

namespace quelm {

Status register_toast_identity(AppHandle& app) {
    auto folder = app.known_folders().local_app_data_folder(app.context().config.appId);
    if (!folder) return std::unexpected("LocalAppData 조회 실패: " + folder.error());

    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return std::unexpected("LocalAppData 생성 실패: " + io_error_text(error));

    auto icon_path = *folder / TOAST_ICON_FILE_NAME;
    const auto& icon = embedded::toast_icon;
    error = write_file(icon_path, std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()));
    if (error) return std::unexpected("아이콘 파일 쓰기 실패: " + io_error_text(error));

    // Nothing depends on the registration beyond the notifications' looks.
    app.register_app_identity(TOAST_DISPLAY_NAME, icon_path);
    return ok();
}

}  // namespace quelm
