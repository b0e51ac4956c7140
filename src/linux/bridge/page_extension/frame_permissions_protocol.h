#pragma once

// What a frame's permission query says to the client and hears back. Built
// from one tree with the client, as the page bridge's messages are.
namespace quelm::linux_shell {

// Frame to client: a subframe's document asks what a request would get,
// (its origin as the document has it, "scheme://host[:port]" or "null";
// the permission's name). The reply carries (state): "granted", "denied"
// or "prompt" where the frame's state is not the one the engine answers
// for the page, and "" where it is. The engine names only the top page's
// origin for a frame's query, so the client hears the frame's own here.
inline constexpr char FRAME_PERMISSION_QUERY_MESSAGE[] = "quelm-frame-permission-query";
inline constexpr char FRAME_PERMISSION_QUERY_PARAMETERS[] = "(ss)";
inline constexpr char FRAME_PERMISSION_STATE_PARAMETERS[] = "(s)";

}  // namespace quelm::linux_shell
