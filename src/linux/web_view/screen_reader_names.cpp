#include "linux/web_view/screen_reader_names.h"

#include <gtk/gtk.h>

namespace quelm::linux_shell {
namespace {

const gchar* application_name(AtkObject*) { return g_get_application_name(); }

}  // namespace

void name_web_view_for_screen_readers(WebKitWebView* web_view, const std::string& name) {
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(web_view)), name.c_str());
}

void name_application_for_screen_readers() {
    AtkObject* root = atk_get_root();
    if (!root) return;
    // The root's class answers its name from the program name whatever it
    // is told.
    ATK_OBJECT_GET_CLASS(root)->get_name = application_name;
}

}  // namespace quelm::linux_shell
