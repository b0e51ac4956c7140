#pragma once

#include <cstdint>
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

// Reads the toast XML forms the client builds:
//   <toast><visual><binding template="ToastGeneric"><text>..</text>...
//   [<image src=".." .../>]</binding></visual>[<audio [src=".."] silent=".."/>]</toast>
// The document must be well-formed XML 1.0 (characters an XML document cannot
// hold, such as most control characters, make it fail to load); other
// attributes are ignored, other elements refused. The error says what and where.
Result<ToastContent> parse_toast_xml(std::string_view xml);

// Loads the XML into the request: the document itself and, read from it, its
// content. A document that does not load leaves the request as it was and
// gives the text the page gets for it: "toast XML: ... (0x80A30001)".
Status load_toast_xml(ToastRequest& request, std::string xml);

}  // namespace quelm
