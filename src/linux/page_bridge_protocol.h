#pragma once

// What the client and its web-process extension say to each other. Both are
// built from one tree, so the names and layouts change together; the
// protocol word keeps a stale installed extension from serving a newer
// client.
namespace quelm::linux_shell {

// Initialization data the extension is given (a GVariant string): it
// installs the bridge only for this word.
inline constexpr char PAGE_BRIDGE_PROTOCOL[] = "quelm-page-bridge-1";

// The extension's file inside its folder.
inline constexpr char PAGE_EXTENSION_FILE[] = "libquelm-page-bridge.so";

// Page to client, one a call: (command as a JSON string literal, bytes
// payload, arguments as JSON text), the texts as bytestrings. The reply
// carries (ok, text): the answer's JSON text, or the error text when not ok.
inline constexpr char PAGE_CALL_MESSAGE[] = "quelm-page-call";
inline constexpr char PAGE_CALL_PARAMETERS[] = "(aybay)";
inline constexpr char PAGE_CALL_REPLY[] = "(bay)";

// Client to page: an event for the page's listeners, (name, payload as
// JSON text).
inline constexpr char PAGE_EVENT_MESSAGE[] = "quelm-page-event";
inline constexpr char PAGE_EVENT_PARAMETERS[] = "(say)";

}  // namespace quelm::linux_shell
