#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/access_authority.h"

namespace quelm {

// What a page asks the engine to let it use.
enum class PermissionKind { Notifications, Microphone, Camera, ScreenSharing, Geolocation, ClipboardRead, Other };

enum class PermissionAnswer {
    Grant,
    Deny,
    Ask,  // the user decides; the answer goes back to `remember`
};

// The engine's permission requests, answered for the service: its pages
// (those the access authority admits to the client's commands) get
// notifications and may ask the user for the microphone, camera and screen;
// every other origin, and every other kind, is refused without a prompt. What
// the user answered holds for the rest of the session, per origin and kind.
class PermissionPolicy {
public:
    explicit PermissionPolicy(const AccessAuthority& authority) : m_authority(authority) {}

    // One request may name several kinds at once (a call with microphone and
    // camera); it is granted only when every kind is.
    PermissionAnswer decide(std::string_view window_label, std::span<const PermissionKind> kinds,
                            const CallingPage& requester) const;
    // What a frame inside `page` is told when it asks what a request would
    // get, where that is not the page's answer (the engine answers a frame's
    // query for the page): a frame that is not the service's hears
    // "refused", as the engine refuses its requests, and the service's own
    // frames hear the page's answer, as their requests are judged by the
    // page. Empty where the frame hears the page's answer, also where both
    // are refused: the engine's answer then holds, and it keeps some
    // refusals from a document until the document has asked.
    std::optional<PermissionAnswer> frame_answer(std::string_view window_label, std::span<const PermissionKind> kinds,
                                                 const CallingPage& page, const CallingPage& frame) const;
    // The origins whose pages hold the notification permission before they
    // ask: the engine lets a page ask only on the user's click, and the
    // service's page has notifications whether it asks or not. The service's
    // own host is known in advance; its other hosts are granted on asking.
    std::vector<std::string> standing_notification_origins() const;
    void remember(const CallingPage& requester, std::span<const PermissionKind> kinds, bool granted);

private:
    PermissionAnswer decide_one(std::string_view window_label, PermissionKind kind, const CallingPage& requester) const;

    const AccessAuthority& m_authority;
    std::map<std::pair<std::string, PermissionKind>, bool> m_answers;
};

// "https://chat.example.com:8443" for a page URL; empty when the URL has no
// host to speak of (the user's answers are then not kept).
std::string page_origin(std::string_view url);

}  // namespace quelm
