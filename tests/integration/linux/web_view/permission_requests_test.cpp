/*
 * Integration tests of install_permission_requests, driving real getUserMedia calls from a loaded
 * page and answering the GTK message dialog the handler shows. The page's document title carries
 * the state: "loaded" after loading, "asking" once a request starts, then "stream" or the error's
 * name. The tests check that only the service origin gets a question, that an accepted or rejected
 * answer is reused for later requests from that origin, and that a dialog closed without an answer
 * refuses only its own request.
 */
#include "linux/web_view/permission_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "config/app_context.h"
#include "integration/linux/gtk_test_window.h"
#include "integration/linux/peer_process.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

using namespace std::chrono_literals;

// The one origin the tests expect a question for.
const std::string service = std::string("https://") + QUELM_SERVICE_DOMAIN;
constexpr char DIALOG_TITLE[] = "권한 요청";

// A web view of its own context (so that no answer outlives the test) with
// the engine's stand-in microphone and camera, whose page asks for them.
class PermissionRequests : public ::testing::Test {
protected:
    void SetUp() override {
        context = webkit_web_context_new_ephemeral();
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        // Media streams plus the engine's mock capture devices let getUserMedia succeed without
        // real hardware.
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
        // The handler is installed before the view is shown, with the shared app context's
        // accessAuthority and the window label "main".
        linux_shell::install_permission_requests(view, testing::shared_app_context().accessAuthority, "main");
        gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
    }
    void TearDown() override {
        // A dialog left open by a failed test is destroyed before the view goes and the context is
        // released.
        if (GtkWidget* dialog = find_dialog()) gtk_widget_destroy(dialog);
        gtk_widget_destroy(GTK_WIDGET(view));
        g_object_unref(context);
    }

    void load(const std::string& base) {
        // The base URL gives the page its origin, which decides whether a request is asked,
        // refused or answered from memory.
        webkit_web_view_load_html(view, "<title>loaded</title><p>page</p>", (base + "/").c_str());
        ASSERT_TRUE(testing::iterate_until([&] { return title() == "loaded"; }, 30s));
    }

    // Starts the page's request; the title says how it ended.
    void request(const char* constraints) {
        // The title becomes asking synchronously, before either promise branch can run; on success
        // the tracks are stopped so the mock devices are released before the next request.
        std::string script = std::string("navigator.mediaDevices.getUserMedia(") + constraints +
                             ").then((s) => { s.getTracks().forEach((t) => t.stop()); document.title = 'stream'; },"
                             " (e) => { document.title = e.name; }); document.title = 'asking';";
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    std::string outcome() {
        // If no outcome arrives within 30 s, whatever title stands is returned, so a hang shows as
        // asking in the failure.
        testing::iterate_until([&] { return title() != "asking" && title() != "loaded"; }, 30s);
        return title();
    }

    std::string title() {
        const char* text = webkit_web_view_get_title(view);
        return text ? text : "";
    }

    static GtkWidget* find_dialog() {
        GtkWidget* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        // Matches message dialogs by title; if several match, the last in the list wins.
        for (GList* l = toplevels; l; l = l->next)
            if (GTK_IS_MESSAGE_DIALOG(l->data) &&
                g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), DIALOG_TITLE) == 0)
                found = GTK_WIDGET(l->data);
        g_list_free(toplevels);
        return found;
    }

    static GtkWidget* wait_for_dialog() {
        // Returns nullptr when no dialog appears within 30 s.
        testing::iterate_until([] { return find_dialog() != nullptr; }, 30s);
        return find_dialog();
    }

    static std::string dialog_text(GtkWidget* dialog) {
        gchar* text = nullptr;
        // The text property comes back as a copy that must be freed.
        g_object_get(dialog, "text", &text, nullptr);
        std::string out = text ? text : "";
        g_free(text);
        return out;
    }

    testing::TestWindow window{400, 300};
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
};

TEST_F(PermissionRequests, TheServiceAsksTheUserOnceAndTheAnswerHolds) {
    load(service);
    request("{audio: true, video: true}");
    GtkWidget* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    std::string text = dialog_text(dialog);
    // The question must name the service origin and both requested devices.
    EXPECT_NE(text.find(service), std::string::npos) << text;
    EXPECT_NE(text.find("마이크"), std::string::npos) << text;
    EXPECT_NE(text.find("카메라"), std::string::npos) << text;
    EXPECT_TRUE(gtk_widget_get_visible(dialog));
    // Waits until the script has run, so the check below sees asking rather than loaded.
    testing::iterate_until([&] { return title() != "loaded"; }, 30s);
    EXPECT_EQ(title(), "asking") << "nothing is decided before the user answers";

    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(outcome(), "stream");
    EXPECT_EQ(find_dialog(), nullptr);

    // Again, from another page of the same origin: no second question.
    load(service);
    request("{audio: true}");
    // The acceptance given for audio and video also answers this audio-only request.
    EXPECT_EQ(outcome(), "stream");
    EXPECT_EQ(find_dialog(), nullptr);
}

TEST_F(PermissionRequests, ARefusalHoldsAndADialogClosedUnansweredRefuses) {
    load(service);
    request("{video: true}");
    GtkWidget* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    // Destroying the dialog without a response refuses this request.
    gtk_widget_destroy(dialog);
    EXPECT_EQ(outcome(), "NotAllowedError");

    // Closing was no answer: the question comes again.
    request("{video: true}");
    dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    EXPECT_EQ(outcome(), "NotAllowedError");

    // The rejection was remembered, so this request fails with no dialog.
    request("{video: true}");
    EXPECT_EQ(outcome(), "NotAllowedError");
    EXPECT_EQ(find_dialog(), nullptr);
}

TEST_F(PermissionRequests, AForeignPageIsRefusedWithoutAQuestion) {
    // Any origin other than the service is refused without a dialog.
    load("https://other.localhost:8443");
    request("{audio: true}");
    EXPECT_EQ(outcome(), "NotAllowedError");
    EXPECT_EQ(find_dialog(), nullptr);
}

}  // namespace
}  // namespace quelm
