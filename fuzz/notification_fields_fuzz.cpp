// A toast's record as the page fills it (any bytes in every text), turned
// into a desktop notification's fields and into the toast XML.
#include <string>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "services/toast_xml.h"
#include "shell/app_notification_fields.h"

namespace {

using quelm::fuzz::take_field;
using quelm::fuzz::well_formed_utf8;

// Fields apart by 0x1F, so that texts may hold line feeds.
quelm::ToastRecord read_toast(std::string_view& rest, unsigned flags) {
    // Fields are read in a fixed order, and each flag bit decides whether an optional field takes
    // the next 0x1F-separated field: 1 adds a second body line, 2 an image URL, 4 a tag and 8 a
    // group, while 16 picks the sound and 32 makes the toast silent.
    quelm::ToastRecord toast;
    toast.title = take_field(rest, '\x1f');
    toast.body_lines.emplace_back(take_field(rest, '\x1f'));
    if (flags & 1) toast.body_lines.emplace_back(take_field(rest, '\x1f'));
    if (flags & 2) toast.image_url = take_field(rest, '\x1f');
    if (flags & 4) toast.tag = take_field(rest, '\x1f');
    if (flags & 8) toast.group = take_field(rest, '\x1f');
    toast.sound = (flags & 16) ? quelm::ToastSound::desktop_notification : quelm::ToastSound::none;
    toast.silent = flags & 32;
    return toast;
}

// This is the test's own oracle. It flags a byte below 0x20 other than tab, line feed or carriage
// return in the title, the image URL or any body line. Tag and group are not looked at.
bool has_byte_xml_cannot_hold(const quelm::ToastRecord& toast) {
    auto bad = [](std::string_view text) {
        for (unsigned char c : text)
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
        return false;
    };
    bool found = bad(toast.title) || (toast.image_url && bad(*toast.image_url));
    for (const auto& line : toast.body_lines) found = found || bad(line);
    return found;
}

void check_xml(const quelm::ToastRecord& toast) {
    auto xml = quelm::render_toast_xml(toast);
    FUZZ_CHECK(xml.starts_with("<toast>") && xml.ends_with("</toast>"));
    // The rendered XML holds a byte XML cannot hold exactly when one of those record texts held
    // one.
    FUZZ_CHECK(quelm::first_byte_xml_cannot_hold(xml).has_value() == has_byte_xml_cannot_hold(toast));
    auto escaped = quelm::xml_escape(toast.title);
    FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);
    // Every '&' left in the escaped title must open one of the five entities, so no raw ampersand
    // passes through.
    for (std::size_t at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 1)) {
        auto entity = std::string_view(escaped).substr(at);
        FUZZ_CHECK(entity.starts_with("&amp;") || entity.starts_with("&lt;") || entity.starts_with("&gt;") ||
                   entity.starts_with("&quot;") || entity.starts_with("&apos;"));
    }
    quelm::ToastRequest request;
    // Loading fails exactly when the oracle finds a forbidden byte. On failure the request's xml
    // stays empty and an error text is given. On success it is the same text render_toast_xml
    // produced.
    auto loaded = quelm::load_toast_xml(request, toast);
    FUZZ_CHECK(loaded.has_value() == !has_byte_xml_cannot_hold(toast));
    if (loaded) FUZZ_CHECK(request.xml == xml);
    else FUZZ_CHECK(request.xml.empty() && !loaded.error().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // The two leading bytes are the flag bytes of the two records. The second record reads on from
    // where the first stopped, since rest is passed by reference.
    if (size < 2) return 0;
    auto rest = quelm::fuzz::as_text(data + 2, size - 2);
    auto first = read_toast(rest, data[0]);
    auto second = read_toast(rest, data[1]);

    auto fields = quelm::app_notification_fields(first, 7);
    FUZZ_CHECK(well_formed_utf8(fields.title) && well_formed_utf8(fields.body));
    // The title is kept unchanged only when it is already well formed. Otherwise it need only come
    // out well formed.
    if (well_formed_utf8(first.title)) FUZZ_CHECK(fields.title == first.title);
    FUZZ_CHECK(fields.body == quelm::toast_body_text(first));
    // The body is the first line, plus a line feed and the second line when there is one, passed
    // through the lossy conversion. For example, lines "a" and "b" give "a\nb".
    FUZZ_CHECK(fields.body == quelm::utf8_lossy(first.body_lines[0] + (first.body_lines.size() > 1 ? "\n" + first.body_lines[1] : "")));
    // The desktop loads local images only.
    if (fields.image_uri) FUZZ_CHECK(fields.image_uri->starts_with("file://") && well_formed_utf8(*fields.image_uri));
    FUZZ_CHECK(fields.client_plays_sound == (!first.silent && first.sound == quelm::ToastSound::desktop_notification));
    // An id a desktop takes (letters, digits, '-'), the same for the same tag
    // and group and another for any other.
    for (unsigned char c : fields.id)
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    auto other = quelm::app_notification_fields(second, 8);
    // With both tags set, the ids match exactly when the tags match and the groups match, a
    // missing group counting as empty. When either tag is missing, the ids must differ even for
    // equal records.
    if (first.tag && second.tag) {
        bool same = *first.tag == *second.tag && first.group.value_or("") == second.group.value_or("");
        FUZZ_CHECK((fields.id == other.id) == same);
    } else {
        FUZZ_CHECK(fields.id != other.id);
    }
    check_xml(first);
    check_xml(second);

    // The whole input, flag bytes included, is read again as a startup id. When accepted as
    // time-only, it must be "_TIME" followed by one or more decimal digits, as in "_TIME123".
    auto startup_id = quelm::fuzz::as_text(data, size);
    bool time_only = quelm::is_time_only_startup_id(startup_id);
    if (time_only) {
        FUZZ_CHECK(startup_id.starts_with("_TIME") && startup_id.size() > 5);
        FUZZ_CHECK(startup_id.find_first_not_of("0123456789", 5) == std::string_view::npos);
    }
    return 0;
}
