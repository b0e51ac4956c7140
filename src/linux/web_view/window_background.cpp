#include "linux/web_view/window_background.h"

#include <string>

#include "base/format_text.h"
#include "linux/glib_holders.h"

namespace quelm::linux_shell {

void paint_window_background(GtkWidget* window, const Rgba8& color) {
    // The opacity in thousandths, written without the locale's decimal mark.
    int opacity = (color.alpha * 1000 + 127) / 255;
    std::string fraction = std::to_string(1000 + opacity % 1000).substr(1);
    std::string alpha = opacity >= 1000 ? std::string("1") : "0." + fraction;
    std::string rule = format_text("window { background-color: rgba({}, {}, {}, {}); }", int(color.red),
                                   int(color.green), int(color.blue), alpha);
    auto css = adopt(gtk_css_provider_new());
    if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace quelm::linux_shell
