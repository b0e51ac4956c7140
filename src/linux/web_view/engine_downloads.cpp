/*
 * Watches each web view for evidence of who started a download, and decides whether to accept each
 * download the engine starts; accepted downloads are written to a part file first.
 * watch_download_starts attaches a WindowDownloads record to the view and feeds it from the
 * policy, load and context-menu signals, while navigation_decided adds the navigation policy's
 * outcomes. save_engine_downloads hooks the context's download-started signal once. Its handler
 * checks may_start, then creates an EngineDownload shared by three signal handlers. Choosing the
 * destination and publishing the file run as worker tasks whose results come back to the main
 * thread, and the state's ended flag orders cancel, failure and finish.
 */
#include "linux/web_view/engine_downloads.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_context.h"
#include "linux/bridge/app_scheme.h"
#include "linux/glib_holders.h"
#include "ports/app_handle.h"
#include "services/download_parts.h"
#include "services/download_toast.h"
#include "shell/download_starts.h"
#include "shell/navigation_policy.h"

namespace quelm::linux_shell {
namespace {

// Keys under which the per-view record and the context's once-only marker are stored as GObject
// data.
constexpr char DOWNLOAD_STARTS_KEY[] = "quelm-download-starts";
constexpr char ENGINE_DOWNLOADS_KEY[] = "quelm-engine-downloads";

// Monotonic microseconds wrapped as DownloadStarts::Time, so gesture times and start times compare
// on one clock that wall-clock changes do not move.
DownloadStarts::Time monotonic_now() {
    return DownloadStarts::Time(std::chrono::microseconds(g_get_monotonic_time()));
}

// What tells who starts a download in one web view, and whether frames of
// other origins in its page could have started one that names nobody.
class WindowDownloads {
public:
    WindowDownloads(const AppHandle& app, std::string label) : m_app(&app), m_label(std::move(label)) {}

    const std::string& label() const { return m_label; }
    DownloadStarts& starts() { return m_starts; }

    // A frame's document arrives; one that is not our page could start a
    // download that names nobody.
    void frame_loads(const char* url) {
        if (!url || g_str_has_prefix(url, "about:")) return;  // of its parent's origin
        // A frame whose page is not one of this window's marks the page until the next main-frame
        // commit clears the flag.
        if (!is_our_page(m_app->context().accessAuthority, m_label, page_at(url))) m_foreign_frames = true;
    }
    void page_committed() { m_foreign_frames = false; }
    bool foreign_frames() const { return m_foreign_frames; }

private:
    const AppHandle* m_app;
    std::string m_label;
    DownloadStarts m_starts;
    bool m_foreign_frames = false;
};

WindowDownloads* downloads_of(WebKitWebView* web_view) {
    return static_cast<WindowDownloads*>(g_object_get_data(G_OBJECT(web_view), DOWNLOAD_STARTS_KEY));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Navigations are told by the navigation policy, which knows whether
    // the window follows them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Only subframe responses are recorded; the main resource is the page itself, which
        // page_committed handles.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            static_cast<WindowDownloads*>(data)->frame_loads(
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
    }
    return FALSE;  // only watching
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowDownloads*>(data)->page_committed();
}

// The menu's download items fetch what it was opened over.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
    auto uri_or_empty = [](const char* uri) { return std::string_view(uri ? uri : ""); };
    std::vector<std::string_view> items;
    if (hit) {
        if (webkit_hit_test_result_context_is_link(hit))
            items.push_back(uri_or_empty(webkit_hit_test_result_get_link_uri(hit)));
        if (webkit_hit_test_result_context_is_image(hit))
            items.push_back(uri_or_empty(webkit_hit_test_result_get_image_uri(hit)));
        if (webkit_hit_test_result_context_is_media(hit))
            items.push_back(uri_or_empty(webkit_hit_test_result_get_media_uri(hit)));
    }
    // Recorded with the current time even when nothing was hit, in which case the list is empty.
    static_cast<WindowDownloads*>(data)->starts().context_menu_shown(items, monotonic_now());
    return FALSE;
}

std::string shortened(std::string_view url) {
    // The cut is in bytes: a 150-byte URL prints as its first 100 bytes followed by an ellipsis.
    constexpr std::size_t SHOWN = 100;
    return url.size() <= SHOWN ? std::string(url) : std::string(url.substr(0, SHOWN)) + "…";
}

// One download from its start to its end. Main thread only; the workers
// that do its file work hold it but never touch it.
struct EngineDownload {
    AppHandlePtr app;
    // Dropped at the end: the download's handlers hold this.
    GPtr<WebKitDownload> download;
    std::string display_name;
    std::optional<DownloadPart> part;
    bool ended = false;

    // Runs on the main thread with the worker's result. Any failure cancels the download, which
    // WebKit reports through the failed signal.
    void destination_ready(Result<DownloadPart> ready) {
        if (ended) return;  // cancelled meanwhile: nothing was written
        if (!ready) {
            std::fprintf(stderr, "[downloads] %s\n", ready.error().c_str());
            webkit_download_cancel(download.get());
            return;
        }
        // The part is stored before the URI conversion so that on_failed can discard it if this
        // step or the transfer fails.
        part = std::move(*ready);
        GErrorPtr error;
        GCharPtr uri(g_filename_to_uri(part->part.c_str(), nullptr, out_param(error)));
        if (!uri) {
            std::fprintf(stderr, "[downloads] %s\n", error_message(error).c_str());
            webkit_download_cancel(download.get());
            return;
        }
        // The transfer resumes once this destination is set, after decide-destination returned
        // TRUE.
        webkit_download_set_destination(download.get(), uri.get());
    }
};

using EngineDownloadPtr = std::shared_ptr<EngineDownload>;

// The folder and the part's name are file work: a worker finds them, and
// the transfer waits for the answer.
gboolean on_decide_destination(WebKitDownload*, gchar* suggested_filename, gpointer data) {
    EngineDownloadPtr state = CallbackData<EngineDownloadPtr>::of(data);
    state->display_name = suggested_filename ? suggested_filename : "";
    auto app = state->app;
    // The worker gets app and the name as their own captures and only carries state through to the
    // posted callback, so the state is read only on the main thread.
    app->spawn_task([app, name = state->display_name, state = std::move(state)]() mutable {
        auto part = prepare_download_part(*app, name);
        app->post_to_main([state = std::move(state), part = std::move(part)]() mutable {
            state->destination_ready(std::move(part));
        });
    });
    // TRUE tells WebKit the destination is being decided here, so it picks none of its own.
    return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto& state = *CallbackData<EngineDownloadPtr>::of(data);
    // Set first, so a later destination_ready or finished does nothing more with this download.
    state.ended = true;
    if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        std::fprintf(stderr, "[downloads] %s\n", error_message(error).c_str());
    // The part is copied into the task, so the worker never reads the state.
    if (state.part) state.app->spawn_task([part = *state.part] { discard_download_part(part); });
}

// Also after a failure, which came first.
void on_finished(WebKitDownload*, gpointer data) {
    auto& state = *CallbackData<EngineDownloadPtr>::of(data);
    // Publishing happens only on a clean finish with a part; after a failure ended is already true
    // and nothing is published.
    if (!state.ended && state.part) {
        AppHandlePtr app = state.app;
        app->spawn_task([app, part = *state.part, display_name = state.display_name] {
            auto saved = publish_download_part(part);
            if (!saved) {
                std::fprintf(stderr, "[downloads] %s\n", saved.error().c_str());
                return;
            }
            show_download_toast(app, *saved, display_name);
        });
    }
    state.ended = true;
    // Releases the reference taken at creation; the state itself lives on in the three handlers'
    // data.
    state.download.reset();
}

bool may_start(const AppHandle& app, WindowDownloads& downloads, WebKitWebView* web_view, WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* url = webkit_uri_request_get_uri(request);
    if (!url) return false;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    // The Referer header, or an empty string, goes to download_initiator_url, which may yield the
    // page that started the download.
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    auto initiator = download_initiator_url(url, referrer ? referrer : "");
    // Gathers the view's current page, the initiator's page if known, whether a recent gesture
    // names this url now, and the foreign-frames flag; may_download rules on them for this
    // window's label.
    DownloadStart start{
        .page = page_at(webkit_web_view_get_uri(web_view)),
        .initiator = initiator ? std::optional(page_at(initiator->c_str())) : std::nullopt,
        .user_gesture = downloads.starts().user_started(url, monotonic_now()),
        .foreign_frames = downloads.foreign_frames(),
    };
    return may_download(app.context().accessAuthority, downloads.label(), start);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    // The weak pointer lets the context outlive the app; once the app is gone, lock yields null
    // and the download is refused.
    auto app = CallbackData<std::weak_ptr<AppHandle>>::of(data).lock();
    WebKitWebView* web_view = webkit_download_get_web_view(download);
    WindowDownloads* starts = web_view ? downloads_of(web_view) : nullptr;
    // Never the engine's own default: a file under the suggested name in
    // the XDG folder, whatever stands there.
    if (!app || !starts || !may_start(*app, *starts, web_view, download)) {
        const char* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
        std::fprintf(stderr, "[downloads] refused a download nobody asked for: %s\n",
                     shortened(url ? url : "").c_str());
        webkit_download_cancel(download);
        return;
    }
    // With overwrite off, an existing file at the chosen destination is not replaced.
    webkit_download_set_allow_overwrite(download, FALSE);
    // Each handler gets its own CallbackData wrapper holding the same shared state, so the state
    // lives while any of them stays connected.
    auto state = std::make_shared<EngineDownload>(EngineDownload{app, retain(download), {}, {}, false});
    connect_with_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                      CallbackData<EngineDownloadPtr>::make(state));
    connect_with_data(download, "failed", G_CALLBACK(on_failed), CallbackData<EngineDownloadPtr>::make(state));
    connect_with_data(download, "finished", G_CALLBACK(on_finished), CallbackData<EngineDownloadPtr>::make(state));
}

}  // namespace

void watch_download_starts(const AppHandle& app, WebKitWebView* web_view, std::string window_label) {
    // The view's object data owns the record; the handlers get the raw pointer, which stays valid
    // as long as the view keeps that data.
    auto starts = CallbackData<WindowDownloads>::make(app, std::move(window_label));
    WindowDownloads* shared = starts.get();
    // The web view owns it; the handlers share it.
    keep_on_object(web_view, DOWNLOAD_STARTS_KEY, std::move(starts));
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), shared);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), shared);
    g_signal_connect(web_view, "context-menu", G_CALLBACK(on_context_menu), shared);
}

void navigation_decided(WebKitWebView* web_view, const char* url, bool user_gesture, NavigationOutcome outcome) {
    WindowDownloads* downloads = downloads_of(web_view);
    // Does nothing for a view that watch_download_starts was never called on, or when url is null.
    if (downloads && url) downloads->starts().navigated(url, user_gesture, outcome, monotonic_now());
}

void save_engine_downloads(WebKitWebContext* context, std::weak_ptr<AppHandle> app) {
    // The marker makes repeat calls for the same context no-ops, so each context gets one
    // download-started handler.
    if (g_object_get_data(G_OBJECT(context), ENGINE_DOWNLOADS_KEY)) return;
    g_object_set_data(G_OBJECT(context), ENGINE_DOWNLOADS_KEY, GINT_TO_POINTER(1));
    connect_with_data(context, "download-started", G_CALLBACK(on_download_started),
                      CallbackData<std::weak_ptr<AppHandle>>::make(std::move(app)));
}

}  // namespace quelm::linux_shell
