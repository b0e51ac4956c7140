#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "ports/notifier.h"

namespace quelm {

// The code in the "(0x...)" of the error when a toast XML does not load.
inline constexpr std::uint32_t TOAST_XML_NOT_LOADED = 0x80A30001;

// The five XML special characters as entities, "&" first; everything else,
// control characters included, unchanged.
std::string xml_escape(std::string_view text);

// The toast XML of a record, every text escaped:
//   <toast><visual><binding template="ToastGeneric"><text>{title}</text>
//   <text>{line}</text>...[<image placement="appLogoOverride" src="{url}" hint-crop="circle"/>]
//   </binding></visual><audio [src="ms-winsoundevent:Notification.Default"] silent="{true|false}"/></toast>
std::string render_toast_xml(const ToastRecord& toast);

// Where the first byte that no XML document can hold stands (below 0x20,
// other than tab, line feed and carriage return). Since every text is
// escaped, such a byte is the only thing that keeps a rendered toast from
// loading; bytes that are not UTF-8 load as they are.
std::optional<std::size_t> first_byte_xml_cannot_hold(std::string_view xml);

// Renders the toast and loads the XML into the request, with the toast it
// was rendered from. A document that does not load leaves the request as it
// was and gives the text the page gets for it: "toast XML: ... (0x80A30001)".
Status load_toast_xml(ToastRequest& request, ToastRecord toast);

}  // namespace quelm
