/*
 * Draws the window's icon with an optional badge, sets its urgency hint, asks a Wayland compositor
 * to activate it, and publishes a dock entry's count, progress and urgency over the session bus.
 * Icons are kept as two data items on the window, the base icons in each size and the unscaled
 * badge, and show_icon rebuilds the icon list from both whenever either changes. LauncherEntry
 * registers its object on first use, answers Query with the current properties and emits Update
 * after each change.
 */
#include "linux/web_view/taskbar_gtk.h"

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format_text.h"

namespace quelm::linux_shell {

namespace {

constexpr const char* BASE_ICON_KEY = "quelm-base-icon";
constexpr const char* BADGE_KEY = "quelm-badge";
// Used when there is no base icon: the badge is drawn on a transparent 64 x 64 canvas, scaled to
// fit 32 x 32.
constexpr int FALLBACK_ICON_SIZE = 64;

// Introspection for the object LauncherEntry registers: a Query method returning the URI and
// properties, and an Update signal carrying the same pair.
constexpr const char* LAUNCHER_XML = R"xml(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg name="app_uri" type="s" direction="out"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <signal name="Update">
      <arg name="app_uri" type="s"/>
      <arg name="properties" type="a{sv}"/>
    </signal>
  </interface>
</node>)xml";

Result<GPtr<GdkPixbuf>> pixbuf_from_rgba(const RgbaImage& image) {
    // The pixels must be tightly packed RGBA, width x height x 4 bytes: a 2 x 3 image needs
    // exactly 24. The G_MAXINT / 4 limit keeps a row's byte count within an int.
    if (image.width == 0 || image.height == 0 || image.width > G_MAXINT / 4 || image.height > G_MAXINT / 4 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return std::unexpected(format_text("icon image of {} x {} pixels has {} bytes", image.width, image.height,
                                           image.pixels.size()));
    auto pixbuf = adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                       static_cast<int>(image.height)));
    if (!pixbuf) return std::unexpected(std::string("out of memory for the icon"));
    guchar* rows = gdk_pixbuf_get_pixels(pixbuf.get());
    // The pixbuf's row stride may be larger than the image's row, so rows are copied one at a time
    // instead of in one block.
    int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    std::size_t row_bytes = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(rows + std::size_t(y) * stride, image.pixels.data() + y * row_bytes, row_bytes);
    return pixbuf;
}

// The window's own icon in each of its sizes, largest or smallest first as
// they were given.
struct BaseIcons {
    std::vector<GPtr<GdkPixbuf>> sizes;
};

BaseIcons* base_icons(GtkWindow* window) {
    return static_cast<BaseIcons*>(g_object_get_data(G_OBJECT(window), BASE_ICON_KEY));
}

void keep_base_icons(GtkWindow* window, std::vector<GPtr<GdkPixbuf>> sizes) {
    keep_on_object(window, BASE_ICON_KEY, CallbackData<BaseIcons>::make(BaseIcons{std::move(sizes)}));
}

// The page's badge as it came; it is scaled for each size it is drawn on.
GdkPixbuf* badge_of(GtkWindow* window) { return static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(window), BADGE_KEY)); }

void keep_badge(GtkWindow* window, GPtr<GdkPixbuf> pixbuf) {
    // A null badge is stored with no destroy function; replacing the data still unrefs the
    // previous badge.
    GDestroyNotify release = pixbuf ? g_object_unref : nullptr;
    g_object_set_data_full(G_OBJECT(window), BADGE_KEY, pixbuf.release(), release);
}

// The base icon with the badge, already at its drawn size, in its lower-right corner.
GPtr<GdkPixbuf> compose(GdkPixbuf* base, GdkPixbuf* badge) {
    // gdk_pixbuf_add_alpha copies the base into a new RGBA canvas, so the stored base icon is
    // never drawn on; the fallback canvas is filled with transparent black.
    auto canvas = adopt(base ? gdk_pixbuf_add_alpha(base, FALSE, 0, 0, 0)
                             : gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, FALLBACK_ICON_SIZE, FALLBACK_ICON_SIZE));
    if (!base) gdk_pixbuf_fill(canvas.get(), 0);
    int width = gdk_pixbuf_get_width(canvas.get());
    int height = gdk_pixbuf_get_height(canvas.get());
    // A badge larger than the canvas is clipped to it.
    int badge_width = std::min(gdk_pixbuf_get_width(badge), width);
    int badge_height = std::min(gdk_pixbuf_get_height(badge), height);
    int x = width - badge_width;
    int y = height - badge_height;
    // At scale 1 and offset (x, y) the badge lands in the lower-right corner: a 24 x 24 badge on a
    // 48 x 48 canvas starts at 24, 24.
    gdk_pixbuf_composite(badge, canvas.get(), x, y, badge_width, badge_height, x, y, 1.0, 1.0, GDK_INTERP_NEAREST,
                         255);
    return canvas;
}

// Half the icon's size, the badge's own proportions kept.
GPtr<GdkPixbuf> scale_badge(GdkPixbuf* badge, GdkPixbuf* base) {
    int icon_width = base ? gdk_pixbuf_get_width(base) : FALLBACK_ICON_SIZE;
    int icon_height = base ? gdk_pixbuf_get_height(base) : FALLBACK_ICON_SIZE;
    // A 100 x 50 badge on a 64 x 64 icon: min(32 / 100, 32 / 50) = 0.32, giving 32 x 16.
    double scale = std::min(icon_width / 2.0 / gdk_pixbuf_get_width(badge),
                            icon_height / 2.0 / gdk_pixbuf_get_height(badge));
    // Adding 0.5 rounds to the nearest pixel, and the max keeps at least one pixel per side.
    int width = std::max(1, static_cast<int>(gdk_pixbuf_get_width(badge) * scale + 0.5));
    int height = std::max(1, static_cast<int>(gdk_pixbuf_get_height(badge) * scale + 0.5));
    return adopt(gdk_pixbuf_scale_simple(badge, width, height, GDK_INTERP_BILINEAR));
}

// An icon the window got some other way (a pixbuf, a themed name, the default
// list) becomes the base the badge is drawn over, or null.
GPtr<GdkPixbuf> current_icon(GtkWindow* window) {
    // The window keeps its own reference to this icon, so the base takes a new one.
    if (GdkPixbuf* icon = gtk_window_get_icon(window)) return retain(icon);
    const gchar* name = gtk_window_get_icon_name(window);
    if (!name) name = gtk_window_get_default_icon_name();
    if (name)
        if (GdkPixbuf* themed = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), name, FALLBACK_ICON_SIZE,
                                                         GTK_ICON_LOOKUP_FORCE_SIZE, nullptr))
            return adopt(themed);
    // The list is freed but its pixbufs are not unreffed by that, so the first is retained before
    // the list goes.
    GList* defaults = gtk_window_get_default_icon_list();
    auto first = retain(defaults ? GDK_PIXBUF(defaults->data) : nullptr);
    g_list_free(defaults);
    return first;
}

void show_icon(GtkWindow* window) {
    BaseIcons* bases = base_icons(window);
    GdkPixbuf* badge = badge_of(window);
    std::vector<GPtr<GdkPixbuf>> shown;
    // Each base size gets the badge scaled for that size; a size whose scaling fails is left out.
    if (bases)
        for (const auto& base : bases->sizes) {
            if (!badge) {
                shown.push_back(retain(base.get()));
                continue;
            }
            if (auto scaled = scale_badge(badge, base.get())) shown.push_back(compose(base.get(), scaled.get()));
        }
    // With no base icon, or every scaling failed, a badge alone is shown on the fallback canvas.
    if (shown.empty() && badge)
        if (auto scaled = scale_badge(badge, nullptr)) shown.push_back(compose(nullptr, scaled.get()));
    GList* list = nullptr;
    // Prepending while walking backwards keeps the list in the order of shown.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) list = g_list_prepend(list, it->get());
    // The window takes its own references.
    gtk_window_set_icon_list(window, list);
    // Frees only the list cells; the pixbufs stay owned by shown and the window.
    g_list_free(list);
}

}  // namespace

// One image and no sizes: the image is kept as given.
void set_base_window_icon(GtkWindow* window, const RgbaImage& icon) { set_base_window_icons(window, {icon}, {}); }

void set_base_window_icons(GtkWindow* window, const std::vector<RgbaImage>& images, const std::vector<int>& sizes) {
    if (!window) return;
    std::vector<GPtr<GdkPixbuf>> decoded;
    for (const auto& image : images)
        if (auto pixbuf = pixbuf_from_rgba(image)) decoded.push_back(std::move(*pixbuf));
    // With no image that decodes, the icons and badge already on the window are left unchanged.
    if (decoded.empty()) return;
    std::vector<GPtr<GdkPixbuf>> icons;
    // Without requested sizes the decoded images are used in the order given.
    if (sizes.empty()) icons = std::move(decoded);
    // Images of 16 and 64 pixels: size 32 takes the 64 scaled down; size 128 fits none and takes
    // the 64 scaled up.
    for (int size : sizes) {
        // The image of that size, else the smallest larger one scaled down
        // (scaling up blurs), else the largest there is.
        GdkPixbuf* source = nullptr;
        for (const auto& candidate : decoded) {
            int width = gdk_pixbuf_get_width(candidate.get());
            // Fits only when both sides reach the size; among those the narrowest wins.
            bool fits = width >= size && gdk_pixbuf_get_height(candidate.get()) >= size;
            if (fits && (!source || width < gdk_pixbuf_get_width(source))) source = candidate.get();
        }
        if (!source)
            for (const auto& candidate : decoded)
                if (!source || gdk_pixbuf_get_width(candidate.get()) > gdk_pixbuf_get_width(source))
                    source = candidate.get();
        // A square image of exactly the requested size is kept unscaled.
        if (gdk_pixbuf_get_width(source) == size && gdk_pixbuf_get_height(source) == size)
            icons.push_back(retain(source));
        else if (auto scaled = adopt(gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER)))
            icons.push_back(std::move(scaled));
    }
    // The badge stays, so the new bases are drawn with it at once.
    keep_base_icons(window, std::move(icons));
    show_icon(window);
}

Status set_window_overlay_badge(GtkWindow* window, const RgbaImage* badge) {
    if (!window) return std::unexpected(std::string("no window for the badge"));
    // Clearing the badge keeps the base icons, so the window returns to its plain icon.
    if (!badge) {
        keep_badge(window, nullptr);
        show_icon(window);
        return ok();
    }
    auto pixbuf = pixbuf_from_rgba(*badge);
    if (!pixbuf) return std::unexpected(pixbuf.error());
    // On the first badge with no base set here, the window's current icon becomes the base; if it
    // has none, an empty base list makes show_icon use the fallback canvas.
    if (!base_icons(window)) {
        std::vector<GPtr<GdkPixbuf>> current;
        if (auto icon = current_icon(window)) current.push_back(std::move(icon));
        keep_base_icons(window, std::move(current));
    }
    keep_badge(window, std::move(*pixbuf));
    show_icon(window);
    return ok();
}

Status set_window_urgency(GtkWindow* window, bool urgent) {
    if (!window) return std::unexpected(std::string("no window for the attention request"));
    gtk_window_set_urgency_hint(window, urgent);
    return ok();
}

bool is_wayland_window(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    return display && GDK_IS_WAYLAND_DISPLAY(display);
}

bool request_wayland_attention(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
    // Without the xdg_activation_v1 protocol the request is not made and false tells the caller
    // so.
    if (!gdk_wayland_display_query_registry(gdk_window_get_display(gdk_window), "xdg_activation_v1")) return false;
    // GTK asks the compositor for a token without a user's input event and
    // activates the window with it.
    gdk_window_focus(gdk_window, GDK_CURRENT_TIME);
    return true;
}

LauncherEntry::LauncherEntry(std::string app_uri)
    : m_app_uri(std::move(app_uri)),
      m_path(format_text("/com/canonical/unity/launcherentry/{}", g_str_hash(m_app_uri.c_str()))) {}

LauncherEntry::~LauncherEntry() {
    // m_object_id stays 0 if the bus was never reached or registration failed.
    if (m_object_id) g_dbus_connection_unregister_object(m_bus.get(), m_object_id);
}

bool LauncherEntry::connect() {
    // The connection and registration happen once; later updates reuse them.
    if (m_bus) return true;
    // no wait: GApplication opened the session connection at start; this hands it over
    m_bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!m_bus) return false;
    GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(LAUNCHER_XML, nullptr));
    // Registered with this as user data, so the object must stay until the destructor unregisters
    // it.
    static const GDBusInterfaceVTable vtable = {&LauncherEntry::on_method_call, nullptr, nullptr, {}};
    m_object_id = g_dbus_connection_register_object(m_bus.get(), m_path.c_str(), node->interfaces[0], &vtable, this,
                                                    nullptr, nullptr);
    return true;
}

GVariant* LauncherEntry::properties() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // Without a count the dock gets 0 with count-visible false.
    g_variant_builder_add(&builder, "{sv}", "count", g_variant_new_int64(m_count.value_or(0)));
    g_variant_builder_add(&builder, "{sv}", "count-visible", g_variant_new_boolean(m_count.has_value()));
    g_variant_builder_add(&builder, "{sv}", "progress", g_variant_new_double(m_progress));
    g_variant_builder_add(&builder, "{sv}", "progress-visible", g_variant_new_boolean(m_progress_visible));
    // Urgent while either a progress error or an attention request holds, so clearing one keeps it
    // for the other.
    g_variant_builder_add(&builder, "{sv}", "urgent", g_variant_new_boolean(m_progress_error || m_attention));
    return g_variant_builder_end(&builder);
}

// A dock that misses an Update reads the values through Query when it
// starts, so a failed send is no failure of the change.
bool LauncherEntry::send_update() {
    if (!connect()) return false;
    // The signal consumes the floating parameters.
    return g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_path.c_str(), "com.canonical.Unity.LauncherEntry",
                                         "Update", g_variant_new("(s@a{sv})", m_app_uri.c_str(), properties()),
                                         nullptr);
}

void LauncherEntry::set_count(std::optional<std::int64_t> count) {
    m_count = count;
    send_update();
}

void LauncherEntry::set_progress(TaskbarProgressStatus status, std::optional<unsigned> percent) {
    // The bar is visible for every status but None.
    m_progress_visible = status != TaskbarProgressStatus::None;
    // The percent is clamped to 100 and absent means 0: 42 gives 0.42, 150 gives 1.0.
    m_progress = std::min(percent.value_or(0), 100u) / 100.0;
    m_progress_error = status == TaskbarProgressStatus::Error;
    send_update();
}

bool LauncherEntry::set_urgent(bool urgent) {
    m_attention = urgent;
    // Only this setter reports whether the Update went out.
    return send_update();
}

void LauncherEntry::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant*, GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* self = static_cast<LauncherEntry*>(user_data);
    // Any method but Query is answered with the standard UnknownMethod error.
    if (std::strcmp(method, "Query") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    // The reply is built from the current fields, the same properties an Update carries.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(s@a{sv})", self->m_app_uri.c_str(), self->properties()));
}

}  // namespace quelm::linux_shell
