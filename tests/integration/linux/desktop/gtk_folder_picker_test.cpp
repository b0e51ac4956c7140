/*
 * Integration tests for the GTK folder picker on a real display, in three tests: choosing or
 * dismissing in GTK's own chooser dialog, choose_download_dir running on a worker thread while the
 * dialog waits on the main loop, and, with a session portal present, the request going to the
 * portal instead. No input is sent from outside; helpers find the mapped chooser dialog among the
 * process's toplevels, set its folder and emit a response the way its buttons would. All waiting
 * goes through pump_until, so the default GLib main context keeps running, which the dialog and
 * the picker's callbacks need. The fixture's tests get a watchdog that closes every window after
 * 100 seconds, so a stuck modal loop fails the test rather than hanging the run.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <gdk/gdkwayland.h>

#include "integration/linux/download_peers.h"
#include "integration/linux/peer_process.h"
#include "linux/desktop/gtk_folder_picker.h"
#include "linux/glib_holders.h"
#include "linux/x11_compat.h"
#include "services/download_dir.h"
#include "support/fakes/fake_known_folders.h"
#include "support/temp_folder.h"

namespace quelm {
namespace {

using linux_shell::make_gtk_folder_picker;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The chooser's dialog while it is on screen; this process shows at most one.
GtkWindow* open_dialog() {
    GtkWindow* found = nullptr;
    // gtk_window_list_toplevels gives a new list whose windows are not referenced, so only the
    // list is freed below; if several mapped chooser dialogs were present, the last one in the
    // list would win.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            found = GTK_WINDOW(item->data);
    g_list_free(toplevels);
    return found;
}

bool no_dialog_left() {
    // The 30-second wait leaves room for the dialog's unmapping to go through the main loop after
    // a response.
    return testing::pump_until([] { return open_dialog() == nullptr; }, 30s);
}

// The dialog is driven through its own chooser and response, as its
// buttons drive it: keys sent from outside the process reach it only once
// the window manager has given it the focus, and on a loaded display they
// were now and then lost on the way.
GtkWindow* wait_for_dialog() {
    GtkWindow* dialog = nullptr;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // on time-out this yields nullptr, which each caller then checks with ASSERT_TRUE.
    EXPECT_TRUE(testing::pump_until([&] { return (dialog = open_dialog()) != nullptr; }, 30s))
        << "the folder picker did not appear";
    return dialog;
}

void choose_folder(const fs::path& folder) {
    GtkWindow* dialog = wait_for_dialog();
    ASSERT_TRUE(dialog);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The folder must exist (SetUp creates the target), otherwise the call fails and the test
    // stops here.
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder.c_str()));
    // The chooser may report the new folder only after it has processed the change on the main
    // loop, so the ACCEPT response is held back until get_current_folder matches; GCharPtr frees
    // the returned string.
    auto shows_folder = [&] {
        linux_shell::GCharPtr current(gtk_file_chooser_get_current_folder(chooser));
        return current && folder == current.get();
    };
    ASSERT_TRUE(testing::pump_until(shows_folder, 30s)) << "the chooser did not go to " << folder;
    // The same response the dialog's accept button emits; the picker is then expected to call its
    // callback with this folder.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

void dismiss(GtkResponseType response) {
    GtkWindow* dialog = wait_for_dialog();
    ASSERT_TRUE(dialog);
    gtk_dialog_response(GTK_DIALOG(dialog), response);
}

class GtkFolderPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The chooser stores its view settings and adds the chosen folder to
        // the recent files: keep both off the user's real stores.
        ::setenv("GSETTINGS_BACKEND", "memory", 0);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        // A skipped test ends here, before the watchdog exists, so TearDown sees m_watchdog still
        // 0 and removes nothing. The environment above is set before GTK starts; setenv with 0
        // leaves a GSETTINGS_BACKEND the run already chose.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        fs::create_directories(target);
        // A modal message of the chooser runs a loop of its own inside the
        // test's pumping, which would hang until the run's time-out; close
        // whatever is open and let the test fail instead.
        m_watchdog = g_timeout_add_seconds(
            100,
            [](gpointer) -> gboolean {
                // Runs on the main loop, from inside whatever nested loop a modal message is
                // running; destroying every toplevel ends that loop so the pumping test can go on
                // and fail.
                ADD_FAILURE() << "the test ran out of time with a dialog open";
                GList* toplevels = gtk_window_list_toplevels();
                for (GList* item = toplevels; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
                g_list_free(toplevels);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
    void TearDown() override {
        // Removes the watchdog when the test finished in time, so it cannot fire during a later
        // test in the same process.
        if (m_watchdog) g_source_remove(m_watchdog);
    }
    // Declaration order matters: root is built before target, which is derived from it, and picker
    // is made when the fixture is constructed, before SetUp has changed the environment or started
    // GTK.
    testing::TempFolder root;
    fs::path target = root / "chosen folder";
    std::unique_ptr<FolderPicker> picker = make_gtk_folder_picker();
    guint m_watchdog = 0;
};

TEST_F(GtkFolderPickerTest, GivesTheChosenFolderOrNoneWhenDismissed) {
    // The outer optional is empty until the picker calls back; the inner one is empty when the
    // dialog was dismissed, so "cancelled" and "no answer yet" stay apart.
    std::optional<std::optional<PickedFolder>> answer;
    picker->open([&](std::optional<PickedFolder> picked) { answer = std::move(picked); });
    ASSERT_NO_FATAL_FAILURE(choose_folder(target));
    ASSERT_TRUE(testing::pump_until([&] { return answer.has_value(); }, 30s)) << "no answer from the dialog";
    ASSERT_TRUE(answer->has_value()) << "the dialog was cancelled";
    EXPECT_EQ((*answer)->path, target);
    EXPECT_EQ((*answer)->url.rfind("file:///", 0), 0u) << (*answer)->url;
    ASSERT_TRUE(no_dialog_left()) << "the dialog stayed";

    // Its cancel button, and Escape or the window's close button.
    for (GtkResponseType response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
        // GTK_RESPONSE_DELETE_EVENT is what the dialog emits for Escape or its window's close
        // button, so both dismissal paths must give an empty inner answer.
        SCOPED_TRACE(response);
        // Cleared first so the answer from the previous round cannot satisfy the wait below.
        answer.reset();
        picker->open([&](std::optional<PickedFolder> picked) { answer = std::move(picked); });
        ASSERT_NO_FATAL_FAILURE(dismiss(response));
        ASSERT_TRUE(testing::pump_until([&] { return answer.has_value(); }, 30s)) << "no answer from the dialog";
        EXPECT_FALSE(answer->has_value());
        EXPECT_TRUE(no_dialog_left());
    }
}

TEST_F(GtkFolderPickerTest, ChooseDownloadDirLeavesItsTaskFreeWhileTheDialogIsOpen) {
    testing::FakeKnownFolders folders;
    folders.roaming_base = root / "config";
    folders.downloads = root / "Downloads";
    auto app = std::make_shared<testing::GlibTestApp>();
    app->known_folders_port = &folders;
    app->folder_picker_port = picker.get();

    auto answered = std::make_shared<std::promise<ChosenDownloadDir>>();
    auto answer = answered->get_future();
    auto task_returned = std::make_shared<std::promise<void>>();
    auto returned = task_returned->get_future();
    // The task runs on one of GlibTestApp's own threads; it must return from choose_download_dir
    // while the dialog is still open, and the chosen folder arrives later through the callback.
    app->spawn_task([&app, answered, task_returned] {
        choose_download_dir(app, [answered](ChosenDownloadDir chosen) { answered->set_value(std::move(chosen)); });
        task_returned->set_value();
    });
    // Waiting for the return before touching the dialog is the point of the test: if
    // choose_download_dir held its thread until the user answered, this wait would time out. The
    // main loop is pumped meanwhile, so work posted to it, such as showing the dialog, can run.
    ASSERT_TRUE(testing::pump_until_ready(returned, 30s)) << "the task waits for the dialog";
    ASSERT_NO_FATAL_FAILURE(choose_folder(target));
    ASSERT_TRUE(testing::pump_until_ready(answer, 30s)) << "no answer from the command";
    auto chosen = answer.get();
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, target.string());
    // Checks that the choice was also stored, not only reported.
    EXPECT_EQ(get_download_dir(*app), target.string());
}

// Where the session runs a portal, its FileChooser asks the user: for a
// folder, over the client's window that had the focus last.
TEST(FolderPickerPortal, AsksThePortalForAFolderOverTheActiveWindow) {
    // A GTK_USE_PORTAL set by the user would override what the application decides, so the test
    // does not run under it.
    if (g_getenv("GTK_USE_PORTAL")) GTEST_SKIP() << "the user's GTK_USE_PORTAL decides";
    ::setenv("GSETTINGS_BACKEND", "memory", 0);
    testing::TempFolder root;
    auto chosen = root / "picked folder";
    fs::create_directories(chosen);
    // The peer script is given the URI it answers with; g_filename_to_uri escapes the space in
    // "picked folder".
    linux_shell::GCharPtr chosen_uri(g_filename_to_uri(chosen.c_str(), nullptr, nullptr));
    testing::PeerProcess portal(
        {"/usr/bin/python3", testing::peer_script("file_chooser_portal.py"), "--choose", chosen_uri.get()});
    // The test waits for the peer to report ready before GTK starts and the application registers.
    ASSERT_TRUE(portal.wait_for("ready", 30s)) << "the portal stand-in did not come up";
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";

    auto app = linux_shell::adopt(gtk_application_new("com.quelm.test.picker", G_APPLICATION_NON_UNIQUE));
    linux_shell::use_portal_file_chooser_when_offered(app.get());
    ASSERT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, nullptr));
    // Whatever the start-up does to choose the portal, GTK_USE_PORTAL must not be left set
    // afterwards.
    EXPECT_EQ(g_getenv("GTK_USE_PORTAL"), nullptr) << "the variable outlives the start-up";
    g_application_set_default(G_APPLICATION(app.get()));
    GtkWidget* window = gtk_application_window_new(app.get());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    // The portal request is expected to name the active window, so the picker is opened only after
    // the window manager has given this window the focus.
    ASSERT_TRUE(testing::pump_until([&] { return gtk_application_get_active_window(app.get()) == GTK_WINDOW(window); },
                                    30s))
        << "the window did not get the focus";

    std::optional<std::optional<PickedFolder>> answer;
    auto picker = make_gtk_folder_picker();
    picker->open([&](std::optional<PickedFolder> picked) { answer = std::move(picked); });
    auto call = portal.wait_for("open-file", 30s);
    ASSERT_TRUE(call) << "the portal was not asked";
    // The peer reports each request as a JSON object; a folder request carries the directory
    // option set to true.
    EXPECT_TRUE((*call)["directory"].get<bool>());
    GdkWindow* parent = gtk_widget_get_window(window);
    std::string parent_window = (*call)["parent_window"];
    // On X11 the handle is "x11:" followed by the window's XID in lowercase hex, e.g. XID
    // 0x3c00007 gives "x11:3c00007"; a Wayland handle is exported at run time, so only its prefix
    // is checked.
    if (GDK_IS_X11_WINDOW(parent))
        EXPECT_EQ(parent_window, linux_shell::take_string(g_strdup_printf("x11:%lx", gdk_x11_window_get_xid(parent))));
    else
        EXPECT_TRUE(parent_window.starts_with("wayland:")) << parent_window;
    ASSERT_TRUE(testing::pump_until([&] { return answer.has_value(); }, 30s)) << "no answer from the portal";
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->path, chosen);
    EXPECT_FALSE(open_dialog()) << "GTK's own dialog stays closed";
    // Cleared before the window goes, so no later code in this process finds this application as
    // the default.
    g_application_set_default(nullptr);
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace quelm
