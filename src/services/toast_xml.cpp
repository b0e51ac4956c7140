#include "services/toast_xml.h"

#include <utility>

#include "base/format_text.h"
#include "base/winrt_error_text.h"

namespace quelm {

namespace {

constexpr std::string_view DESKTOP_NOTIFICATION_SOUND_SRC = "ms-winsoundevent:Notification.Default";

void append_text_element(std::string& xml, std::string_view text) {
    xml += "<text>";
    xml += xml_escape(text);
    xml += "</text>";
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string render_toast_xml(const ToastRecord& toast) {
    std::string xml = R"(<toast><visual><binding template="ToastGeneric">)";
    append_text_element(xml, toast.title);
    for (auto& line : toast.body_lines) append_text_element(xml, line);
    if (toast.image_url)
        xml += format_text(R"(<image placement="appLogoOverride" src="{}" hint-crop="circle"/>)",
                           xml_escape(*toast.image_url));
    xml += "</binding></visual><audio ";
    if (toast.sound == ToastSound::desktop_notification)
        xml += format_text(R"(src="{}" )", DESKTOP_NOTIFICATION_SOUND_SRC);
    xml += format_text(R"(silent="{}"/></toast>)", toast.silent);
    return xml;
}

std::optional<std::size_t> first_byte_xml_cannot_hold(std::string_view xml) {
    for (std::size_t i = 0; i < xml.size(); ++i) {
        auto byte = static_cast<unsigned char>(xml[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return i;
    }
    return std::nullopt;
}

Status load_toast_xml(ToastRequest& request, ToastRecord toast) {
    std::string xml = render_toast_xml(toast);
    if (auto offset = first_byte_xml_cannot_hold(xml))
        return std::unexpected(winrt_error_text(
            format_text("toast XML: a character that XML cannot hold at offset {}", *offset), TOAST_XML_NOT_LOADED));
    request.toast = std::move(toast);
    request.xml = std::move(xml);
    return ok();
}

}  // namespace quelm
