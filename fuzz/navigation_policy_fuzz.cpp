// A navigation of the window's web view and a download it starts, as the
// engine reports them, with any URLs and flags.
#include <string>

#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "config/url/url.h"
#include "fuzz_check.h"
#include "shell/external_links.h"
#include "shell/navigation_policy.h"

namespace {

using quelm::NavigationOutcome;

const quelm::AccessAuthority& authority() {
    static const quelm::AppContext context = quelm::build_app_context(quelm::make_embedded_assets());
    return context.accessAuthority;
}

bool is_web_page(std::string_view url) {
    auto parsed = quelm::parse_url(url);
    return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

// The engine reports URLs in canonical form, the scheme first.
bool made_by_page(std::string_view url) {
    std::string scheme(url.substr(0, 5));
    for (char& c : scheme) c = (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c;
    return scheme == "blob:" || scheme == "data:";
}

bool operator==(const quelm::NavigationDecision& a, const quelm::NavigationDecision& b) {
    return a.outcome == b.outcome && a.link == b.link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 2) return 0;
    unsigned flags = data[0];
    unsigned choice = data[1];
    auto rest = quelm::fuzz::as_text(data + 2, size - 2);
    auto from_url = quelm::fuzz::take_field(rest);
    auto to_url = quelm::fuzz::take_field(rest);
    std::string_view label = (choice & 0x80) ? "splashscreen" : "main";

    quelm::NavigationRequest request{
        .from = {bool(flags & 1), std::string(from_url)},
        .to = {bool(flags & 2), std::string(to_url)},
        .kind = static_cast<quelm::NavigationKind>((choice & 0x7F) % 6),
        .user_gesture = bool(flags & 4),
        .redirect = bool(flags & 8),
        .new_window = bool(flags & 16),
        .subframe = bool(flags & 32),
    };
    auto decision = quelm::decide_navigation(authority(), label, request);
    auto copy = request;
    FUZZ_CHECK(quelm::decide_navigation(authority(), label, copy) == decision);

    // A link goes out only with OpenExternally, in a canonical form that is
    // its own canonical form, of a scheme a program of the user's takes.
    if (decision.outcome == NavigationOutcome::OpenExternally) {
        FUZZ_CHECK(!decision.link.empty());
        FUZZ_CHECK(request.user_gesture);
        auto again = quelm::external_link(decision.link);
        FUZZ_CHECK(again && *again == decision.link);
        for (unsigned char c : decision.link) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    } else {
        FUZZ_CHECK(decision.link.empty());
    }
    bool main_frame = !request.subframe && !request.new_window;
    bool ours_from = quelm::is_our_page(authority(), label, request.from);
    bool ours_to = quelm::is_our_page(authority(), label, request.to);
    // A new window never opens in the client.
    if (request.new_window) FUZZ_CHECK(decision.outcome != NavigationOutcome::Proceed);
    // What the user starts on our pages towards another origin leaves the
    // window; the script of our pages takes the window to web pages only.
    if (main_frame && !request.redirect && ours_from && !ours_to && !made_by_page(request.to.url) &&
        decision.outcome == NavigationOutcome::Proceed) {
        FUZZ_CHECK(!request.user_gesture);
        FUZZ_CHECK(is_web_page(request.to.url));
    }
    // The page's own files never leave.
    if (made_by_page(request.to.url) && !request.new_window) FUZZ_CHECK(decision.outcome == NavigationOutcome::Proceed);

    auto saved = quelm::saves_response(to_url, flags & 64);
    FUZZ_CHECK(saved == quelm::saves_response(to_url, flags & 64));
    FUZZ_CHECK(saved == ((flags & 64) && made_by_page(to_url)));

    // A download's initiator: never for a data: URL, a blob: URL's own origin, else the referrer.
    auto initiator = quelm::download_initiator_url(to_url, from_url);
    if (made_by_page(to_url)) {
        if (initiator) FUZZ_CHECK(to_url.ends_with(*initiator) && initiator->size() + 5 == to_url.size());
    } else {
        FUZZ_CHECK(initiator.has_value() == !from_url.empty());
        if (initiator) FUZZ_CHECK(*initiator == from_url);
    }
    quelm::DownloadStart start{
        .page = request.from,
        .initiator = initiator ? std::optional<quelm::CallingPage>({bool(flags & 2), *initiator}) : std::nullopt,
        .user_gesture = request.user_gesture,
        .foreign_frames = bool(flags & 128),
    };
    bool may = quelm::may_download(authority(), label, start);
    FUZZ_CHECK(may == quelm::may_download(authority(), label, start));
    // Without the user, only our pages start downloads.
    if (may && !start.user_gesture)
        FUZZ_CHECK(start.initiator ? quelm::is_our_page(authority(), label, *start.initiator)
                                   : ours_from && !start.foreign_frames);
    return 0;
}
