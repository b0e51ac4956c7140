#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quelm {

// What a notification adapter shows of a toast XML document.
struct ToastContent {
    // The <text> elements of the binding, in order, entities resolved: the
    // first is the title, the others the body lines.
    std::vector<std::string> texts;
    std::optional<std::string> image_src;
    std::optional<std::string> audio_src;
    bool silent = false;
};

// Reads the toast XML forms the client builds:
//   <toast><visual><binding template="ToastGeneric"><text>..</text>...
//   [<image src=".." .../>]</binding></visual>[<audio [src=".."] silent=".."/>]</toast>
// The document must be well-formed XML 1.0 (characters an XML document cannot
// hold, such as most control characters, make it fail to load); other
// attributes are ignored, other elements refused. The error says what and where.
Result<ToastContent> parse_toast_xml(std::string_view xml);

}  // namespace quelm
