/*
 * Checks handle_deep_links, which takes a JSON array of URL strings and sends one deep-link event
 * per URL to the app. For each link it also brings the main window forward. It also checks
 * deep_link_arguments, which picks the link arguments out of a command line. A payload that is not
 * an array made entirely of valid URLs sends nothing at all.
 */
#include <gtest/gtest.h>

#include "shell/deep_links.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_window.h"

namespace quelm {
namespace {

// A fake app with one window registered under the label main.
struct Fixture {
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
    std::shared_ptr<testing::FakeWindow> main = std::make_shared<testing::FakeWindow>("main");
    Fixture() { app->windows["main"] = main; }
    // Collects every event's payload as a string, failing the test if any event is not a
    // deep-link.
    std::vector<std::string> links() const {
        std::vector<std::string> out;
        for (auto& event : app->events()) {
            EXPECT_EQ(event.name, "deep-link");
            out.push_back(event.payload.get<std::string>());
        }
        return out;
    }
};

TEST(DeepLinks, EachLinkGoesToThePageInOrderAndBringsMainForward) {
    Fixture f;
    handle_deep_links(*f.app, R"(["quelm://project/abc?task=7", "quelm://project/x"])");
    EXPECT_EQ(f.links(), (std::vector<std::string>{"quelm://project/abc?task=7", "quelm://project/x"}));
    // Each link repeats show, unminimize and focus on main, so two links give the sequence twice.
    EXPECT_EQ(f.main->calls, (std::vector<std::string>{"show", "unminimize", "focus", "show", "unminimize", "focus"}));
}

TEST(DeepLinks, LinksAreWrittenBackInTheirSerialisedForm) {
    Fixture f;
    // Links are normalised before sending. The scheme and host are lowercased, the default port
    // 443 and the a/.. segment are dropped, and a space becomes %20.
    handle_deep_links(*f.app, R"(["HTTPS://Example.COM:443/a/../b", "quelm://project/a b"])");
    EXPECT_EQ(f.links(), (std::vector<std::string>{"https://example.com/b", "quelm://project/a%20b"}));
}

TEST(DeepLinks, AnythingMalformedSendsNothing) {
    // One bad element spoils the whole batch, so even the valid first link in the mixed arrays is
    // not sent. The window is not touched either.
    for (const char* payload : {"[]", "not json", R"({"url": "quelm://x"})", R"(["quelm://ok", "not a url"])",
                                R"(["quelm://ok", 5])", R"("quelm://x")", ""}) {
        Fixture f;
        handle_deep_links(*f.app, payload);
        EXPECT_TRUE(f.app->events().empty()) << payload;
        EXPECT_TRUE(f.main->calls.empty()) << payload;
    }
}

// With no main window, focusing is skipped but the events are still sent.
TEST(DeepLinks, WithoutMainTheEventsStillGo) {
    Fixture f;
    f.app->windows.clear();
    handle_deep_links(*f.app, R"(["quelm://project/abc"])");
    EXPECT_EQ(f.links(), std::vector<std::string>{"quelm://project/abc"});
}

TEST(DeepLinkArguments, PicksTheLinksOfACommandLineWhateverTheSchemesCase) {
    // The scheme match ignores case and needs the colon right after the scheme, so quelmx: and a
    // leading dash do not match. The first argument is always skipped as the program's own name.
    EXPECT_EQ(deep_link_arguments({"quelm", "--autostart", "quelm://project/a", "QUELM://project/B", "Quelm:x",
                                   "quelmx://no", "quel", "https://quelm.example/", "-quelm://no"}),
              (std::vector<std::string>{"quelm://project/a", "QUELM://project/B", "Quelm:x"}));
    // The program's own name is never a link, whatever it is called.
    EXPECT_TRUE(deep_link_arguments({"quelm://looks-like-a-link"}).empty());
    EXPECT_TRUE(deep_link_arguments({}).empty());
}

}  // namespace
}  // namespace quelm
