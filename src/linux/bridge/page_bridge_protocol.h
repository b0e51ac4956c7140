#pragma once

// What the client and its web-process extension say to each other. Both are
// built from one tree, so the names and layouts change together; the
// protocol word keeps a stale installed extension from serving a newer
// client.
namespace quelm::linux_shell {

// Initialization data the extension is given (a GVariant string): it
// installs the bridge only for this word.
inline constexpr char PAGE_BRIDGE_PROTOCOL[] = "quelm-page-bridge-3";

// The extension's file inside its folder.
inline constexpr char PAGE_EXTENSION_FILE[] = "libquelm-page-bridge.so";

// Page to client, a batch of calls (see page_call_batch.h):
// (generation, document URL, batch), the batch as a bytestring in the form
// read_call_batch reads. The generation names the bridge of the document
// that made the calls; its answers go back with it. The URL is that
// document's own, which the client checks against the page the web view
// shows.
inline constexpr char PAGE_CALLS_MESSAGE[] = "quelm-page-calls";
inline constexpr char PAGE_CALLS_PARAMETERS[] = "(tsay)";

// Client to page, answers: (generation, answers), the answers as the JSON
// text of an AnswerBatch; those ready when the client has handled a batch
// are its reply, later ones come as messages of this name. The page drops
// answers for another generation.
inline constexpr char PAGE_ANSWERS_MESSAGE[] = "quelm-page-answers";
inline constexpr char PAGE_ANSWERS_PARAMETERS[] = "(tay)";

// Client to page: an event for the page's listeners, (origin, name, payload
// as JSON text). The origin, "scheme://host[:port]", is that of the page
// the client admitted to hear it; a document of another origin does not.
inline constexpr char PAGE_EVENT_MESSAGE[] = "quelm-page-event";
inline constexpr char PAGE_EVENT_PARAMETERS[] = "(ssay)";

// Page to client: the user follows a link or sends a form inside a frame
// of the page, towards (URL), which is to load in that frame; the engine
// does not tell the client which frame a navigation is for.
inline constexpr char FRAME_FOLLOWS_MESSAGE[] = "quelm-frame-follows";
inline constexpr char FRAME_FOLLOWS_PARAMETERS[] = "(s)";

}  // namespace quelm::linux_shell
