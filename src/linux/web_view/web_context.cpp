#include "linux/web_view/web_context.h"

#include <string>
#include <string_view>

#include "linux/bridge/app_scheme.h"
#include "linux/bridge/page_extension_loader.h"
#include "linux/web_view/spell_checking.h"
#include "linux/web_view/web_sandbox.h"

namespace quelm::linux_shell {
namespace {

// The service's host name, without the port the build setting may carry.
std::string service_host() {
    std::string_view domain = QUELM_SERVICE_DOMAIN;
    return std::string(domain.substr(0, domain.find(':')));
}

}  // namespace

GPtr<WebKitWebContext> make_web_context(const AppContext& context, const std::filesystem::path& executable) {
    const std::string& app_id = context.config.appId;
    std::filesystem::path data_dir = std::filesystem::path(g_get_user_data_dir()) / app_id / "webdata";
    std::filesystem::path cache_dir = std::filesystem::path(g_get_user_cache_dir()) / app_id;
    auto data_manager = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                              "base-cache-directory", cache_dir.c_str(), nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager.get()),
                                                 (data_dir / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    auto web_context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    // The start page sends the window to the service at once: the network
    // process starts and resolves its host while the web process starts.
    webkit_web_context_prefetch_dns(web_context.get(), service_host().c_str());
    enable_web_sandbox(web_context.get());
    register_app_scheme(web_context.get(), context.assets);
    load_page_extension(web_context.get(), executable);
    enable_spell_checking(web_context.get());
    return web_context;
}

}  // namespace quelm::linux_shell
