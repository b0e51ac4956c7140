#pragma once

#include <functional>
#include <string_view>

#include "ports/desktop_shell.h"
#include "shell/plugin_commands.h"

namespace quelm {

// Where page calls go, made once by the desktop adapter.
struct PageCallRoutes {
    // The client's own commands (any name without "plugin:").
    CommandHandler client_commands;
    PluginCommands plugin_commands;
    // Whether a page URL, as the web view reports it, is one of the client's
    // own pages (served from its embedded assets) rather than a remote one.
    std::function<bool(std::string_view url)> is_app_page;
};

// Answers one page call exactly once. The call is checked against the access
// authority with the calling window's label and page URL, then goes to a
// plugin or to the client's commands; a refused or unknown call is answered
// here, and so is a call whose handler throws or drops it unanswered.
// call.app, call.command and call.responder must be set; call.payload_json
// holds the arguments as the page sent them.
void handle_page_call(const PageCallRoutes& routes, std::string_view window_label, std::string_view page_url,
                      PageCall call);

// The exception boundary of page-call work: what escapes `work` is answered
// as the command's failure. The work of an asynchronous command runs it on
// its worker, where the call's own boundary cannot reach.
void answer_failures(std::string_view command, Responder& responder, const std::function<void()>& work);

}  // namespace quelm
