/*
 * Checks the policies that decide what the window may do. decide_navigation picks Proceed,
 * OpenExternally or Refuse and names the link to open outside. saves_response and
 * download_initiator_url shape how downloads are judged, and may_download decides whether a
 * download may start. page_hears_events decides which pages receive events. Every policy takes the
 * AccessAuthority from the shared test app context plus a window label, and pages are CallingPage
 * values: a local start-page flag and a URL.
 */
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "shell/event_delivery.h"
#include "shell/navigation_policy.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

// Origins built from the configured service domain. sub_service shows that subdomains count as the
// service.
const std::string service = std::string("https://") + QUELM_SERVICE_DOMAIN;
const std::string sub_service = std::string("https://chat.") + QUELM_SERVICE_DOMAIN;
// A foreign origin, used in the sign-in and third-party cases.
const std::string elsewhere = "https://idp.example.test";

// Every policy reads the same authority, the one the shared test context builds, so these
// expectations follow its window rules.
const AccessAuthority& authority() { return testing::shared_app_context().accessAuthority; }

// The first member of CallingPage is false for a remote page and true for a local start page.
CallingPage remote(std::string url) { return {false, std::move(url)}; }
CallingPage local(std::string url) { return {true, std::move(url)}; }

using K = NavigationKind;
using O = NavigationOutcome;

// link stays empty unless the outcome is OpenExternally. The label defaults to main.
struct Case {
    const char* what;
    NavigationRequest request;
    O outcome;
    std::string link = {};
    std::string label = "main";
};

// Rows give the page navigated from, the target and the kind. Then come booleans that, as the case
// names show, mean in order a user gesture, a redirect, a new window and a frame; trailing ones
// may be left out.
TEST(NavigationPolicy, WhatStaysInTheWindowAndWhatLeavesIt) {
    const std::vector<Case> cases = {
        {"a link within the service", {remote(service + "/a"), remote(service + "/b"), K::LinkClicked}, O::Proceed},
        {"a link to a subdomain of the service",
         {remote(service + "/"), remote(sub_service + "/x"), K::LinkClicked}, O::Proceed},
        {"a link in a message to another site",
         {remote(service + "/"), remote("https://other.localhost:8443/evil"), K::LinkClicked, true},
         O::OpenExternally,
         "https://other.localhost:8443/evil"},
        {"a plain http link", {remote(service + "/"), remote("HTTP://Example.test"), K::LinkClicked, true},
         O::OpenExternally, "http://example.test/"},
        {"a form the user sends to another site",
         {remote(service + "/"), remote(elsewhere + "/post"), K::FormSubmitted, true},
         O::OpenExternally, elsewhere + "/post"},
        {"a script on the user's click", {remote(service + "/"), remote(elsewhere + "/"), K::Other, true},
         O::OpenExternally, elsewhere + "/"},
        {"a script on its own (sign-in starts)", {remote(service + "/"), remote(elsewhere + "/auth"), K::Other},
         O::Proceed},
        {"a server redirect after a click", {remote(service + "/"), remote(elsewhere + "/auth"), K::LinkClicked,
                                              true, true},
         O::Proceed},
        {"the other site's own form, back to the service",
         {remote(elsewhere + "/auth"), remote(service + "/callback"), K::FormSubmitted, true}, O::Proceed},
        {"the other site's own link elsewhere", {remote(elsewhere + "/auth"), remote("https://third.test/"),
                                                 K::LinkClicked, true},
         O::Proceed},
        {"mailto from the service", {remote(service + "/"), remote("mailto:a@b.test"), K::LinkClicked, true},
         O::OpenExternally, "mailto:a@b.test"},
        {"tel from the service", {remote(service + "/"), remote("tel:+8210"), K::LinkClicked, true},
         O::OpenExternally,
         "tel:+8210"},
        {"file from the service", {remote(service + "/"), remote("file:///etc/passwd"), K::LinkClicked, true},
         O::Refuse},
        {"a custom scheme from the service", {remote(service + "/"), remote("steam://run/1"), K::LinkClicked, true},
         O::Refuse},
        {"the start page sends the window on", {local("quelm-app://localhost/login"), remote(service + "/"),
                                                K::Other},
         O::Proceed},
        {"a link on the start page to another site",
         {local("quelm-app://localhost/index.html"), remote(elsewhere + "/"), K::LinkClicked, true},
         O::OpenExternally,
         elsewhere + "/"},
        {"back and forward", {remote(service + "/"), remote(elsewhere + "/"), K::BackForward}, O::Proceed},
        {"reload", {remote(service + "/"), remote(service + "/"), K::Reload}, O::Proceed},
        {"target=_blank within the service", {remote(service + "/"), remote(service + "/x"), K::LinkClicked, true,
                                              false, true},
         O::OpenExternally, service + "/x"},
        {"window.open by a page elsewhere on a click",
         {remote(elsewhere + "/"), remote(elsewhere + "/popup"), K::Other, true, false, true},
         O::OpenExternally, elsewhere + "/popup"},
        {"a new window of a file", {remote(service + "/"), remote("file:///tmp/x"), K::Other, true, false, true},
         O::Refuse},
        {"a new window of no URL", {remote(service + "/"), remote(""), K::Other, true, false, true}, O::Refuse},
        // Without the user, the service's script takes the window along: a
        // sign-in's form or link through another site, sent by script.
        {"a form the service's script sends to another site (a sign-in's POST)",
         {remote(service + "/"), remote(elsewhere + "/saml"), K::FormSubmitted}, O::Proceed},
        {"a link the service's script clicks", {remote(service + "/"), remote(elsewhere + "/auth"), K::LinkClicked},
         O::Proceed},
        {"the start page's script to another site",
         {local("quelm-app://localhost/index.html"), remote(elsewhere + "/"), K::LinkClicked}, O::Proceed},
        {"a redirect of the sign-in to another site",
         {remote(service + "/"), remote(elsewhere + "/auth"), K::FormSubmitted, false, true}, O::Proceed},
        {"the provider's redirect back to the service",
         {remote(elsewhere + "/auth"), remote(service + "/callback"), K::Other, false, true}, O::Proceed},
        {"mailto by the service's script alone", {remote(service + "/"), remote("mailto:a@b.test"), K::LinkClicked},
         O::Refuse},
        {"a custom scheme by the service's script alone", {remote(service + "/"), remote("steam://run/1"), K::Other},
         O::Refuse},
        // New windows nobody asked for open nowhere.
        {"window.open by the service's script alone",
         {remote(service + "/"), remote(elsewhere + "/popup"), K::Other, false, false, true}, O::Refuse},
        {"window.open by a page elsewhere alone",
         {remote(elsewhere + "/"), remote(elsewhere + "/popup"), K::Other, false, false, true}, O::Refuse},
        // Frames navigate inside themselves, whatever their origin, and leave
        // the window only when the user asks for a new window or the top.
        {"a frame of the service's origin, by a click",
         {remote(service + "/"), remote(service + "/embed/2"), K::LinkClicked, true, false, false, true},
         O::Proceed},
        {"a frame of the service's origin, by its script",
         {remote(service + "/"), remote(service + "/embed/2"), K::Other, false, false, false, true}, O::Proceed},
        {"a frame elsewhere, by a click on its link",
         {remote(service + "/"), remote(elsewhere + "/map?z=2"), K::LinkClicked, true, false, false, true},
         O::Proceed},
        {"a frame elsewhere, by its script alone",
         {remote(service + "/"), remote(elsewhere + "/ad/2"), K::Other, false, false, false, true}, O::Proceed},
        {"a frame elsewhere, by a form its script sends",
         {remote(service + "/"), remote(elsewhere + "/pay"), K::FormSubmitted, false, false, false, true},
         O::Proceed},
        {"a frame of a start page, to another site",
         {local("quelm-app://localhost/index.html"), remote(elsewhere + "/"), K::LinkClicked, true, false, false,
          true},
         O::Proceed},
        {"a frame's mail link, by a click",
         {remote(service + "/"), remote("mailto:a@b.test"), K::LinkClicked, true, false, false, true}, O::Proceed},
        {"a frame's target=_blank link, by a click",
         {remote(service + "/"), remote(elsewhere + "/article"), K::LinkClicked, true, false, true, true},
         O::OpenExternally, elsewhere + "/article"},
        {"a frame's target=_blank link, by its script",
         {remote(service + "/"), remote(elsewhere + "/article"), K::LinkClicked, false, false, true, true},
         O::Refuse},
        {"a frame's window.open by its script",
         {remote(service + "/"), remote(elsewhere + "/popup"), K::Other, false, false, true, true}, O::Refuse},
        {"a frame's window.open of a file, by a click",
         {remote(service + "/"), remote("file:///etc/passwd"), K::Other, true, false, true, true}, O::Refuse},
        // target=_top and top.location move the window's page: the page's own rules.
        {"a frame's target=_top link to another site, by a click",
         {remote(service + "/"), remote(elsewhere + "/article"), K::LinkClicked, true}, O::OpenExternally,
         elsewhere + "/article"},
        {"a frame's target=_top link within the service, by a click",
         {remote(service + "/"), remote(service + "/channel"), K::LinkClicked, true}, O::Proceed},
        // Files the page made itself stay with the engine, which saves them.
        {"a blob the service's page made, by a click",
         {remote(service + "/"), remote("blob:" + service + "/4f1c"), K::LinkClicked, true}, O::Proceed},
        {"a data URL by the service's script", {remote(service + "/"), remote("DATA:text/plain,hi"), K::LinkClicked},
         O::Proceed},
        {"a blob in a new window, by a click",
         {remote(service + "/"), remote("blob:" + service + "/4f1c"), K::LinkClicked, true, false, true},
         O::Refuse},
        {"a window the capability does not name",
         {remote(service + "/"), remote(elsewhere + "/"), K::LinkClicked}, O::Proceed, {}, "settings"},
    };
    // New windows open outside only with a gesture and a web target; otherwise they are refused,
    // blobs included. Frames proceed inside themselves whatever the origin, scheme or gesture.
    // Only a new window from a frame leaves it, under the same new-window rules. blob and data
    // targets in the top window proceed even by script.
    for (const auto& c : cases) {
        auto decision = decide_navigation(authority(), c.label, c.request);
        // Both the outcome and the link are compared, so a right outcome with a wrong or
        // unnormalised link still fails.
        EXPECT_EQ(decision.outcome, c.outcome) << c.what;
        EXPECT_EQ(decision.link, c.link) << c.what;
    }
}

// saves_response is true for blob and data URLs, with the scheme matched exactly but ignoring
// case, only when the second argument is true. With false, as for a frame, and for ordinary URLs
// such as a PDF, it is false.
TEST(NavigationPolicy, OnlyThePagesOwnFilesAreSavedInPlaceOfThePage) {
    EXPECT_TRUE(saves_response("blob:" + service + "/4f1c", true));
    EXPECT_TRUE(saves_response("Data:image/png;base64,AAAA", true));
    EXPECT_FALSE(saves_response("blob:" + service + "/4f1c", false)) << "a frame shows it";
    EXPECT_FALSE(saves_response(service + "/report.pdf", true));
    EXPECT_FALSE(saves_response("blobby:x", true));
}

// For a blob, the initiator is the text after the blob: scheme, matched ignoring case, whatever
// the referrer. Otherwise the referrer is the initiator. There is none without a referrer or for a
// data URL.
TEST(NavigationPolicy, TheInitiatorOfADownloadIsWhatTheEngineCanVouchFor) {
    EXPECT_EQ(download_initiator_url("blob:" + service + "/4f1c", elsewhere + "/"), service + "/4f1c")
        << "a blob's origin is its maker's, whatever the referrer";
    EXPECT_EQ(download_initiator_url("BLOB:null/4f1c", ""), "null/4f1c");
    EXPECT_EQ(download_initiator_url(service + "/f.bin", elsewhere + "/ad"), elsewhere + "/ad");
    EXPECT_EQ(download_initiator_url(service + "/f.bin", ""), std::nullopt);
    EXPECT_EQ(download_initiator_url("data:text/plain,x", service + "/"), std::nullopt);
}

// Rows give the window's page, the initiator if known, whether the user started the download and
// whether a foreign frame is present. A gesture allows any download. Otherwise the initiator must
// be an https service origin or the local start page. Without an initiator, the window's own page
// decides unless a foreign frame could be the source. A label the authority does not name is
// refused even for the service's own script.
TEST(NavigationPolicy, WithoutTheUserOnlyOurPagesStartDownloads) {
    struct DownloadCase {
        const char* what;
        DownloadStart start;
        bool allowed;
        std::string label = "main";
    };
    // The service page, used both as the window's page and as the initiator.
    const auto ours = remote(service + "/app");
    const std::vector<DownloadCase> cases = {
        {"the user's click in a foreign frame", {ours, remote(elsewhere + "/ad"), true, true}, true},
        {"the context menu on a foreign page", {remote(elsewhere + "/"), std::nullopt, true}, true},
        {"the service's script", {ours, remote(service + "/app"), false, true}, true},
        {"a frame of a subdomain of the service", {ours, remote(sub_service + "/embed"), false, true}, true},
        {"the start page's script", {local("quelm-app://localhost/index.html"),
                                     local("quelm-app://localhost/index.html")},
         true},
        {"a foreign frame's script", {ours, remote(elsewhere + "/ad")}, false},
        {"a foreign frame's blob", {ours, remote("null/4f1c"), false, true}, false},
        {"plain http of the service's host",
         {ours, remote("http://" + std::string(QUELM_SERVICE_DOMAIN) + "/")}, false},
        {"nobody named, no foreign frame", {ours, std::nullopt}, true},
        {"nobody named, a foreign frame could have", {ours, std::nullopt, false, true}, false},
        {"nobody named on a foreign page", {remote(elsewhere + "/"), std::nullopt}, false},
        {"a window the capability does not name", {ours, ours}, false, "settings"},
    };
    for (const auto& c : cases) EXPECT_EQ(may_download(authority(), c.label, c.start), c.allowed) << c.what;
}

// Events reach https service pages, subdomains and the local start page in main and window-2. They
// do not reach foreign, plain-http, about:blank or empty URLs, nor the settings window even on the
// service.
TEST(EventDelivery, OnlyPagesAdmittedToListenHearEvents) {
    const std::vector<std::tuple<std::string, CallingPage, bool>> cases = {
        {"main", remote(service + "/app"), true},
        {"main", remote(sub_service + "/"), true},
        {"window-2", remote(service + "/"), true},
        {"main", local("quelm-app://localhost/index.html"), true},
        {"main", remote("https://other.localhost:8443/evil"), false},
        {"main", remote("http://" + std::string(QUELM_SERVICE_DOMAIN) + "/"), false},
        {"main", remote("about:blank"), false},
        {"main", remote(""), false},
        {"settings", remote(service + "/"), false},
    };
    for (const auto& [label, page, hears] : cases)
        EXPECT_EQ(page_hears_events(authority(), label, page), hears) << label << " " << page.url;
}

}  // namespace
}  // namespace quelm
