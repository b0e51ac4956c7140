#include <gtest/gtest.h>

#include "config/app_context.h"
#include "shell/event_delivery.h"
#include "shell/navigation_policy.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

const std::string service = std::string("https://") + QUELM_SERVICE_DOMAIN;
const std::string sub_service = std::string("https://chat.") + QUELM_SERVICE_DOMAIN;
const std::string elsewhere = "https://idp.example.test";

const AccessAuthority& authority() { return testing::shared_app_context().accessAuthority; }

CallingPage remote(std::string url) { return {false, std::move(url)}; }
CallingPage local(std::string url) { return {true, std::move(url)}; }

using K = NavigationKind;
using O = NavigationOutcome;

struct Case {
    const char* what;
    NavigationRequest request;
    O outcome;
    std::string link = {};
    std::string label = "main";
};

TEST(NavigationPolicy, WhatStaysInTheWindowAndWhatLeavesIt) {
    const std::vector<Case> cases = {
        {"a link within the service", {remote(service + "/a"), remote(service + "/b"), K::LinkClicked}, O::Proceed},
        {"a link to a subdomain of the service",
         {remote(service + "/"), remote(sub_service + "/x"), K::LinkClicked}, O::Proceed},
        {"a link in a message to another site",
         {remote(service + "/"), remote("https://other.localhost:8443/evil"), K::LinkClicked}, O::OpenExternally,
         "https://other.localhost:8443/evil"},
        {"a plain http link", {remote(service + "/"), remote("HTTP://Example.test"), K::LinkClicked},
         O::OpenExternally, "http://example.test/"},
        {"a form sent to another site", {remote(service + "/"), remote(elsewhere + "/post"), K::FormSubmitted},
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
        {"mailto from the service", {remote(service + "/"), remote("mailto:a@b.test"), K::LinkClicked},
         O::OpenExternally, "mailto:a@b.test"},
        {"tel from the service", {remote(service + "/"), remote("tel:+8210"), K::LinkClicked}, O::OpenExternally,
         "tel:+8210"},
        {"file from the service", {remote(service + "/"), remote("file:///etc/passwd"), K::LinkClicked}, O::Refuse},
        {"a custom scheme from the service", {remote(service + "/"), remote("steam://run/1"), K::LinkClicked},
         O::Refuse},
        {"the start page sends the window on", {local("quelm-app://localhost/login"), remote(service + "/"),
                                                K::Other},
         O::Proceed},
        {"a link on the start page to another site",
         {local("quelm-app://localhost/index.html"), remote(elsewhere + "/"), K::LinkClicked}, O::OpenExternally,
         elsewhere + "/"},
        {"back and forward", {remote(service + "/"), remote(elsewhere + "/"), K::BackForward}, O::Proceed},
        {"reload", {remote(service + "/"), remote(service + "/"), K::Reload}, O::Proceed},
        {"target=_blank within the service", {remote(service + "/"), remote(service + "/x"), K::LinkClicked, true,
                                              false, true},
         O::OpenExternally, service + "/x"},
        {"window.open by a page elsewhere", {remote(elsewhere + "/"), remote(elsewhere + "/popup"), K::Other, false,
                                             false, true},
         O::OpenExternally, elsewhere + "/popup"},
        {"a new window of a file", {remote(service + "/"), remote("file:///tmp/x"), K::Other, true, false, true},
         O::Refuse},
        {"a new window of no URL", {remote(service + "/"), remote(""), K::Other, true, false, true}, O::Refuse},
        {"a window the capability does not name",
         {remote(service + "/"), remote(elsewhere + "/"), K::LinkClicked}, O::Proceed, {}, "settings"},
    };
    for (const auto& c : cases) {
        auto decision = decide_navigation(authority(), c.label, c.request);
        EXPECT_EQ(decision.outcome, c.outcome) << c.what;
        EXPECT_EQ(decision.link, c.link) << c.what;
    }
}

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
