#include "linux/web_view/web_view_drops.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "linux/glib_holders.h"

// The engine reads a dragged file's URI list as a link only and gives the
// page no File for it. So a drag that carries local files is kept from the
// engine and handed to the page by a script instead: it opens a file input
// that this side answers with the dropped paths, which makes the engine
// build real File objects (readable with or without the web process's
// sandbox), and fires dragenter, dragover and drop with them at the drop
// point.
//
// Whether the engine's own drag handlers run before or after ours depends
// on how a release of it connects them, so ours never rely on running
// first: an emission hook, which runs ahead of every handler, decides for
// each drag signal whether the drag is ours and holds the engine's handlers
// back for the length of a drag it does not get.

namespace quelm::linux_shell {
namespace {

constexpr char DROPS_KEY[] = "quelm-drops";
constexpr char DROPS_WORLD[] = "quelm-drops";
constexpr char URI_LIST_TARGET[] = "text/uri-list";
constexpr char NETSCAPE_URL_TARGET[] = "_NETSCAPE_URL";

enum class DragKind {
    Probing,   // the URI list is on its way
    Files,     // ours: the page gets the files
    NotFiles,  // the engine's
};

// Knows a drag by its context without keeping the context alive: a drag
// that ended is gone with its context, and a later context at the same
// address is never taken for it.
class DragIdentity {
public:
    DragIdentity() { g_weak_ref_init(&m_ref, nullptr); }
    DragIdentity(const DragIdentity&) = delete;
    DragIdentity& operator=(const DragIdentity&) = delete;
    ~DragIdentity() { g_weak_ref_clear(&m_ref); }

    bool is(GdkDragContext* drag) {
        GPtr<GObject> held = adopt(static_cast<GObject*>(g_weak_ref_get(&m_ref)));
        return drag && held.get() == G_OBJECT(drag);
    }
    void set(GdkDragContext* drag) { g_weak_ref_set(&m_ref, drag); }

private:
    GWeakRef m_ref;
};

constexpr const char* DRAG_SIGNALS[] = {"drag-motion", "drag-leave", "drag-drop", "drag-data-received"};

struct DropState {
    DropState() = default;
    DropState(const DropState&) = delete;
    DropState& operator=(const DropState&) = delete;
    ~DropState();

    GtkWidget* view = nullptr;
    // The emission hooks of DRAG_SIGNALS, by signal.
    std::vector<std::pair<guint, gulong>> hooks;
    std::vector<gulong> own_handlers;
    // The handlers others put on the view's drag signals; found once the
    // first drag comes, when the view is on screen and fully set up.
    std::vector<gulong> engine_handlers;
    bool engine_handlers_found = false;
    bool engine_held = false;
    // The drag this is about, until it has left or the page got its files.
    DragIdentity drag;
    guint release_source = 0;
    DragKind kind = DragKind::NotFiles;
    std::vector<std::string> paths;
    // What the drag offered as text and links, for the navigation guard.
    std::vector<std::string> dropped_texts;
    // A drop the engine took may make it load the dropped link.
    bool engine_dropped = false;
    // The paths the drop's file input is answered with, while it opens.
    std::vector<std::string> chooser_paths;
};

DropState& state_of(gpointer data) { return CallbackData<DropState>::of(data); }

DropState::~DropState() {
    for (auto [signal, hook] : hooks) g_signal_remove_emission_hook(signal, hook);
    if (release_source) g_source_remove(release_source);
}

void find_engine_handlers(DropState& state) {
    state.engine_handlers_found = true;
    for (const char* name : DRAG_SIGNALS) {
        guint signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
        std::vector<gulong> found;
        // Each one found is blocked so that the next search finds the next.
        while (gulong handler = g_signal_handler_find(state.view,
                                                      GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                                      signal, 0, nullptr, nullptr, nullptr)) {
            g_signal_handler_block(state.view, handler);
            found.push_back(handler);
        }
        for (gulong handler : found) {
            g_signal_handler_unblock(state.view, handler);
            if (std::find(state.own_handlers.begin(), state.own_handlers.end(), handler) == state.own_handlers.end())
                state.engine_handlers.push_back(handler);
        }
    }
}

void hold_engine(DropState& state, bool hold) {
    if (state.engine_held == hold) return;
    state.engine_held = hold;
    for (gulong handler : state.engine_handlers) {
        if (hold) g_signal_handler_block(state.view, handler);
        else g_signal_handler_unblock(state.view, handler);
    }
}

bool offers(GdkDragContext* drag, const char* target) {
    return g_list_find(gdk_drag_context_list_targets(drag), gdk_atom_intern_static_string(target)) != nullptr;
}

std::string selection_text(GtkSelectionData* data) {
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    if (!bytes || length <= 0) return {};
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// The lines of a URI list (RFC 2483: CRLF, comments after '#').
std::vector<std::string> uri_list_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
        if (!line.empty() && line.front() != '#') lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool is_file_uri(const std::string& uri) { return g_ascii_strncasecmp(uri.c_str(), "file:", 5) == 0; }

void start_drag(DropState& state, GdkDragContext* drag, guint time) {
    state.drag.set(drag);
    state.kind = DragKind::NotFiles;
    state.paths.clear();
    state.dropped_texts.clear();
    state.engine_dropped = false;
    // A drag the page itself started (a file link in it) must never hand it
    // the file: only other programs' drags are read.
    if (offers(drag, URI_LIST_TARGET) && !gtk_drag_get_source_widget(drag)) {
        state.kind = DragKind::Probing;
        gtk_drag_get_data(state.view, drag, gdk_atom_intern_static_string(URI_LIST_TARGET), time);
    }
}

// A drag that left without a drop: nothing of it is kept, the engine's
// handlers are back for the next one.
gboolean release_drag(gpointer data) {
    DropState& state = state_of(data);
    state.release_source = 0;
    state.drag.set(nullptr);
    state.paths.clear();
    hold_engine(state, false);
    return G_SOURCE_REMOVE;
}

// GTK moves drag data through a hidden helper: a 1x1 popup off screen that
// stays mapped once made and carries the program's name, so that after a
// drop everything that finds the client's window by name finds it first,
// a window no window manager activates. Without a title it is nobody's
// window.
void untitle_drag_helpers() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (G_OBJECT_TYPE(window) != GTK_TYPE_WINDOW || gtk_window_get_window_type(window) != GTK_WINDOW_POPUP ||
            gtk_bin_get_child(GTK_BIN(window)) || !gtk_widget_get_realized(GTK_WIDGET(window)))
            continue;
        const char* title = gtk_window_get_title(window);
        if (!title || *title) gtk_window_set_title(window, "");
    }
    g_list_free(toplevels);
}

gboolean on_drag_emission(GSignalInvocationHint* hint, guint n_values, const GValue* values, gpointer data) {
    DropState& state = state_of(data);
    if (n_values < 2 || g_value_get_object(&values[0]) != state.view) return TRUE;
    auto* drag = GDK_DRAG_CONTEXT(g_value_get_object(&values[1]));
    if (!state.engine_handlers_found) find_engine_handlers(state);
    const char* name = g_signal_name(hint->signal_id);
    bool motion = g_str_equal(name, "drag-motion");
    if (state.release_source && (motion || g_str_equal(name, "drag-drop"))) {
        // The drag came back, or this is the drop that follows the leave.
        g_source_remove(state.release_source);
        state.release_source = 0;
    }
    if (motion && !state.drag.is(drag) && n_values >= 5) start_drag(state, drag, g_value_get_uint(&values[4]));
    bool ours = state.drag.is(drag) && state.kind != DragKind::NotFiles;
    // The engine may load a dropped link into the window.
    if (g_str_equal(name, "drag-drop") && !ours) state.engine_dropped = true;
    // The engine's requests and ours alike go through the helper.
    if (g_str_equal(name, "drag-data-received")) untitle_drag_helpers();
    // GTK sends the leave before a drop as well: only a leave that no drop
    // follows in the same turn of the loop ends the drag.
    if (g_str_equal(name, "drag-leave") && state.drag.is(drag) && !state.release_source)
        state.release_source = g_idle_add(release_drag, &state);
    hold_engine(state, ours);
    return TRUE;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer data) {
    DropState& state = state_of(data);
    if (!state.drag.is(drag)) return FALSE;
    switch (state.kind) {
    case DragKind::NotFiles: return FALSE;
    case DragKind::Probing: gdk_drag_status(drag, GdkDragAction(0), time); return TRUE;
    case DragKind::Files: gdk_drag_status(drag, GDK_ACTION_COPY, time); return TRUE;
    }
    return FALSE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint time,
                           gpointer user_data) {
    DropState& state = state_of(user_data);
    if (!state.drag.is(drag)) return;
    GdkAtom target = gtk_selection_data_get_target(data);
    std::string text = selection_text(data);
    if (target == gdk_atom_intern_static_string(URI_LIST_TARGET)) {
        std::vector<std::string> lines = uri_list_lines(text);
        state.dropped_texts.insert(state.dropped_texts.end(), lines.begin(), lines.end());
        if (state.kind != DragKind::Probing) return;
        bool has_files = false;
        for (const std::string& line : lines) {
            if (!is_file_uri(line)) continue;
            has_files = true;
            // Only local files have a path; a file URI of another host has none.
            if (GCharPtr path{g_filename_from_uri(line.c_str(), nullptr, nullptr)})
                state.paths.emplace_back(path.get());
        }
        state.kind = has_files ? DragKind::Files : DragKind::NotFiles;
        if (has_files) gdk_drag_status(drag, state.paths.empty() ? GdkDragAction(0) : GDK_ACTION_COPY, time);
    } else if (target == gdk_atom_intern_static_string(NETSCAPE_URL_TARGET)) {
        state.dropped_texts.push_back(text.substr(0, text.find('\n')));
    } else if (!text.empty()) {
        GCharPtr plain{reinterpret_cast<gchar*>(gtk_selection_data_get_text(data))};
        if (plain) state.dropped_texts.emplace_back(plain.get());
    }
}

std::string drop_script(double x, double y) {
    // The input never enters the document; its change event brings the
    // files the chooser was answered with.
    return "(() => {\n"
           "  const x = " +
           nlohmann::json(x).dump() + ", y = " + nlohmann::json(y).dump() +
           ";\n"
           "  const input = document.createElement('input');\n"
           "  input.type = 'file';\n"
           "  input.multiple = true;\n"
           "  input.addEventListener('change', () => {\n"
           "    const data = new DataTransfer();\n"
           "    for (const file of input.files) data.items.add(file);\n"
           "    const target = document.elementFromPoint(x, y) || document.body || document.documentElement;\n"
           "    const fire = (type) => target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true,\n"
           "      composed: true, clientX: x, clientY: y, dataTransfer: data}));\n"
           "    fire('dragenter');\n"
           "    if (!fire('dragover')) fire('drop'); else fire('dragleave');\n"
           "  }, {once: true});\n"
           "  input.click();\n"
           "})();\n";
}

void on_drop_script_done(GObject* source, GAsyncResult* result, gpointer) {
    GErrorPtr error;
    auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out_param(error)));
    if (error) std::fprintf(stderr, "[drops] the dropped files did not reach the page: %s\n", error->message);
    // The file input asks before the script ends: paths still waiting were
    // never asked for and must not answer the next chooser the user opens.
    if (auto* state = static_cast<DropState*>(g_object_get_data(source, DROPS_KEY))) state->chooser_paths.clear();
}

void hand_files_to_page(WebKitWebView* web_view, DropState& state, gint x, gint y) {
    state.chooser_paths = std::move(state.paths);
    state.paths.clear();
    double zoom = webkit_web_view_get_zoom_level(web_view);
    if (zoom <= 0) zoom = 1;
    std::string script = drop_script(x / zoom, y / zoom);
    webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()), DROPS_WORLD,
                                        nullptr, nullptr, on_drop_script_done, nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer data) {
    DropState& state = state_of(data);
    // The engine finishes its own drops; what it reads of them still counts
    // for the navigation guard.
    if (!state.drag.is(drag) || state.kind == DragKind::NotFiles) return FALSE;
    bool delivered = state.kind == DragKind::Files && !state.paths.empty();
    gtk_drag_finish(drag, delivered, FALSE, time);
    if (delivered) hand_files_to_page(WEBKIT_WEB_VIEW(widget), state, x, y);
    state.drag.set(nullptr);
    state.paths.clear();
    hold_engine(state, false);
    return TRUE;
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    DropState& state = state_of(data);
    if (state.chooser_paths.empty()) return FALSE;
    std::vector<const gchar*> paths;
    for (const std::string& path : state.chooser_paths) paths.push_back(path.c_str());
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, paths.data());
    state.chooser_paths.clear();
    return TRUE;
}

// The engine loads a dropped link or file the page did not take into the
// window, as a navigation nobody clicked; the first navigation after such a
// drop that leads to what was dropped is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    DropState& state = state_of(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !state.engine_dropped) return FALSE;
    state.engine_dropped = false;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER ||
        webkit_navigation_action_is_user_gesture(action) || webkit_navigation_action_is_redirect(action))
        return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    bool dropped = is_file_uri(target);
    for (const std::string& text : state.dropped_texts) dropped = dropped || text == target;
    if (!dropped) return FALSE;
    std::fprintf(stderr, "[drops] the window does not load what was dropped on it: %s\n", target.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void install_drop_handling(WebKitWebView* web_view) {
    auto state = CallbackData<DropState>::make();
    DropState* shared = state.get();
    shared->view = GTK_WIDGET(web_view);
    keep_on_object(web_view, DROPS_KEY, std::move(state));
    for (const char* name : DRAG_SIGNALS) {
        guint signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
        shared->hooks.emplace_back(signal, g_signal_add_emission_hook(signal, 0, on_drag_emission, shared, nullptr));
    }
    shared->own_handlers = {
        g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_drag_motion), shared),
        g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_drag_data_received), shared),
        g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drag_drop), shared),
    };
    // A drag the page starts takes the helper too.
    g_signal_connect(web_view, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                         untitle_drag_helpers();
                     }), nullptr);
    g_signal_connect(web_view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), shared);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), shared);
}

}  // namespace quelm::linux_shell
