/*
 * Checks PermissionPolicy, which answers a page's permission requests using the shared app's
 * access authority. decide gives Grant, Ask or Deny for a window label, a list of kinds and the
 * calling page. remember stores the user's answer per origin and kind, and frame_answer says
 * whether a frame gets its own answer or hears the page's. The tests also cover the origins that
 * hold notifications from the start and page_origin, which reduces a URL to its origin.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "shell/permission_policy.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

const std::string service = std::string("https://") + QUELM_SERVICE_DOMAIN;
const std::string sub_service = std::string("https://chat.") + QUELM_SERVICE_DOMAIN;
const std::string foreign = "https://ads.example.test";

// The access authority held by the shared app context, so these answers follow the app's own
// domain rules.
const AccessAuthority& authority() { return testing::shared_app_context().accessAuthority; }

// A calling page with its flag false; only the quelm-app pages below are built with true.
CallingPage remote(std::string url) { return {false, std::move(url)}; }

using K = PermissionKind;
using A = PermissionAnswer;

TEST(PermissionPolicy, EachKindForTheServiceAndForOthers) {
    struct Case {
        K kind;
        A service_page;
        A foreign_page;
    };
    // The service and its subdomains are granted notifications and asked about media devices; a
    // foreign page is refused every kind.
    const std::vector<Case> cases = {
        {K::Notifications, A::Grant, A::Deny}, {K::Microphone, A::Ask, A::Deny},   {K::Camera, A::Ask, A::Deny},
        {K::ScreenSharing, A::Ask, A::Deny},   {K::Geolocation, A::Deny, A::Deny}, {K::ClipboardRead, A::Deny, A::Deny},
        {K::Other, A::Deny, A::Deny},
    };
    const PermissionPolicy policy(authority());
    for (const auto& c : cases) {
        const std::vector<K> kinds = {c.kind};
        EXPECT_EQ(policy.decide("main", kinds, remote(service + "/chat")), c.service_page) << int(c.kind);
        EXPECT_EQ(policy.decide("main", kinds, remote(sub_service + "/")), c.service_page) << int(c.kind);
        EXPECT_EQ(policy.decide("main", kinds, remote(foreign + "/frame")), c.foreign_page) << int(c.kind);
    }
}

TEST(PermissionPolicy, WhichPagesAreTheServices) {
    const PermissionPolicy policy(authority());
    const std::vector<K> notifications = {K::Notifications};
    struct Case {
        const char* label;
        CallingPage page;
        A answer;
    };
    // Only the window labelled main is served and https is required; pages with no origin are
    // refused, while the quelm-app page marked true is granted.
    const std::vector<Case> cases = {
        {"main", {true, "quelm-app://localhost/index.html"}, A::Grant},
        {"main", remote("http://" + std::string(QUELM_SERVICE_DOMAIN) + "/"), A::Deny},
        {"main", remote("about:blank"), A::Deny},
        {"main", remote(""), A::Deny},
        {"settings", remote(service + "/"), A::Deny},
    };
    for (const auto& c : cases) EXPECT_EQ(policy.decide(c.label, notifications, c.page), c.answer) << c.page.url;
    EXPECT_EQ(policy.decide("main", {}, remote(service + "/")), A::Deny) << "a request for nothing";
}

TEST(PermissionPolicy, TheUsersAnswerHoldsPerOriginAndKind) {
    PermissionPolicy policy(authority());
    const std::vector<K> microphone = {K::Microphone};
    const std::vector<K> camera = {K::Camera};
    const std::vector<K> call = {K::Microphone, K::Camera};

    // A microphone granted on /room/1 holds for the whole origin, but for no other kind and no
    // other origin.
    policy.remember(remote(service + "/room/1"), microphone, true);
    EXPECT_EQ(policy.decide("main", microphone, remote(service + "/room/2")), A::Grant) << "same origin, other page";
    EXPECT_EQ(policy.decide("main", camera, remote(service + "/")), A::Ask) << "another kind";
    EXPECT_EQ(policy.decide("main", microphone, remote(sub_service + "/")), A::Ask) << "another origin";
    // A request over several kinds is asked while any one of them has no stored answer.
    EXPECT_EQ(policy.decide("main", call, remote(service + "/")), A::Ask) << "the camera is still open";

    policy.remember(remote(service + "/"), camera, false);
    // With the camera refused and the microphone granted, the two-kind request is refused.
    EXPECT_EQ(policy.decide("main", call, remote(service + "/")), A::Deny) << "one refused kind refuses the call";

    policy.remember(remote(sub_service + "/"), call, true);
    EXPECT_EQ(policy.decide("main", camera, remote(sub_service + "/x")), A::Grant);
    EXPECT_EQ(policy.decide("main", call, remote(sub_service + "/x")), A::Grant);

    policy.remember(remote(foreign + "/"), microphone, true);
    EXPECT_EQ(policy.decide("main", microphone, remote(foreign + "/")), A::Deny) << "no answer opens a foreign origin";

    policy.remember(remote(service + "/"), std::vector<K>{K::Geolocation}, true);
    EXPECT_EQ(policy.decide("main", std::vector<K>{K::Geolocation}, remote(service + "/")), A::Deny)
        << "only device answers are kept";
}

TEST(PermissionPolicy, AFrameHearsWhatItsRequestWouldGet) {
    PermissionPolicy policy(authority());
    policy.remember(remote(service + "/"), std::vector<K>{K::Camera}, true);
    const CallingPage page = remote(service + "/chat");
    // Empty: the frame gets no answer of its own and hears the page's.
    const std::optional<A> page_answer;
    struct Case {
        CallingPage frame;
        K kind;
        std::optional<A> answer;
    };
    // Frames of the service or of a local page defer to the page. A foreign frame is refused
    // notifications and media devices but defers for geolocation, which the page's answer refuses
    // anyway. Frames with no https origin on the service are refused.
    const std::vector<Case> cases = {
        {remote(service + "/"), K::Notifications, page_answer},
        {remote(sub_service + "/"), K::Notifications, page_answer},
        {remote(service + "/"), K::Microphone, page_answer},
        {remote(service + "/"), K::Camera, page_answer},
        {remote(service + "/"), K::Geolocation, page_answer},
        {{true, "quelm-app://localhost/"}, K::Notifications, page_answer},
        {remote(foreign + "/"), K::Notifications, A::Deny},
        {remote(foreign + "/"), K::Camera, A::Deny},
        {remote(foreign + "/"), K::Microphone, A::Deny},
        {remote(foreign + "/"), K::Geolocation, page_answer},
        // A sandboxed or data: frame has no origin to speak of.
        {remote("null/"), K::Notifications, A::Deny},
        {remote("http://" + std::string(QUELM_SERVICE_DOMAIN) + "/"), K::Notifications, A::Deny},
    };
    for (const auto& c : cases) {
        const std::vector<K> kinds = {c.kind};
        EXPECT_EQ(policy.frame_answer("main", kinds, page, c.frame), c.answer) << c.frame.url << " " << int(c.kind);
    }
    const std::vector<K> notifications = {K::Notifications};
    EXPECT_EQ(policy.frame_answer("main", notifications, remote(foreign + "/"), remote(service + "/")), page_answer)
        << "the service's frame in a foreign page hears the page's refusal";
    EXPECT_EQ(policy.frame_answer("settings", notifications, page, remote(foreign + "/")), page_answer)
        << "a window whose pages are refused anyway";
}

TEST(PermissionPolicy, TheServicesPageHoldsNotificationsBeforeItAsks) {
    const PermissionPolicy policy(authority());
    // Exactly one origin, the service's, holds notifications without asking, and decide grants it.
    const std::vector<std::string> origins = policy.standing_notification_origins();
    EXPECT_EQ(origins, std::vector<std::string>{page_origin(service + "/")});
    const std::vector<K> notifications = {K::Notifications};
    for (const auto& origin : origins)
        EXPECT_EQ(policy.decide("main", notifications, remote(origin + "/")), A::Grant) << origin;
}

TEST(PermissionPolicy, OriginOfAPage) {
    // The host is lowercased and the default https port dropped while another port is kept. Path,
    // query and fragment are removed. about:, file: and empty URLs have no origin.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://chat.example.com:8443/room?x#y", "https://chat.example.com:8443"},
        {"https://Example.COM:443/", "https://example.com"},
        {"quelm-app://localhost/index.html", "quelm-app://localhost"},
        {"about:blank", ""},
        {"file:///tmp/x", ""},
        {"", ""},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(page_origin(url), origin) << url;
}

}  // namespace
}  // namespace quelm
