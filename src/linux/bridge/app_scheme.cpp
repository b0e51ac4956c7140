/*
 * Serves the client's own quelm-app scheme from the embedded assets and maps page URLs to and from
 * that origin. register_app_scheme routes every request of the scheme to serve_app_request, which
 * answers either with the resolved asset's bytes and MIME type or with a not-found error.
 */
#include "linux/bridge/app_scheme.h"

#include <cstring>

#include "config/asset_resolver.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {
namespace {

void serve_app_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* assets = static_cast<const EmbeddedAssets*>(user_data);
    // The full URI keeps the query and fragment; the resolver cuts them off.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view rest(uri ? uri : "");
    std::string_view origin = APP_ORIGIN;
    std::string_view path = rest.starts_with(origin) ? rest.substr(origin.size()) : std::string_view("/");
    auto resolved = resolve_app_asset(*assets, path);
    if (!resolved) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // g_bytes_new copies the asset, so the response holds its own bytes.
    GBytesPtr bytes(g_bytes_new(resolved->bytes.data(), resolved->bytes.size()));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), resolved->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const EmbeddedAssets& assets) {
    // No destroy function is passed, so WebKit never frees the assets, and they must outlive the
    // context.
    webkit_web_context_register_uri_scheme(context, APP_SCHEME, serve_app_request,
                                           const_cast<EmbeddedAssets*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
}

bool is_app_page_url(std::string_view url) {
    std::string_view origin = APP_ORIGIN;
    return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/' ||
                                       url[origin.size()] == '?' || url[origin.size()] == '#');
}

CallingPage page_at(const char* uri) {
    // A null URI becomes an empty URL, which is never local.
    std::string url = uri ? uri : "";
    return CallingPage{.local = is_app_page_url(url), .url = url};
}

std::string app_url_for(std::string_view url) {
    if (url.find("://") != std::string_view::npos) return std::string(url);
    std::string out = APP_ORIGIN;
    if (!url.starts_with('/')) out += '/';
    out += url;
    return out;
}

}  // namespace quelm::linux_shell
