#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/label_pattern.h"
#include "config/url/url_pattern.h"
#include "base/status.h"

namespace quelm {

// A page URL pattern of a remote grant: its text and its compiled form.
// Grants made from one text share the compiled pattern; it is immutable.
struct RemotePagePattern {
    std::string text;
    std::shared_ptr<const UrlPattern> compiled;

    bool matches(const Url& url) const { return compiled && compiled->matches(url); }
    bool operator==(const RemotePagePattern& other) const { return text == other.text; }
};

Result<RemotePagePattern> compile_url_pattern(std::string_view text);

// Where the calling page must be: one of the client's own pages (no
// pattern), or a remote page whose URL matches the pattern.
struct GrantContext {
    std::optional<RemotePagePattern> remote;

    bool is_local() const { return !remote; }
    bool operator==(const GrantContext&) const = default;
};

struct CommandGrant {
    GrantContext context;
    std::vector<LabelPattern> windows;   // ascending byte order of the text
    std::vector<LabelPattern> webviews;
    std::optional<std::uint64_t> scopeRef;

    bool operator==(const CommandGrant&) const = default;
};

// "plugin:NAME|command" -> its grants, in ascending byte order of the key.
using AllowedCommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Returns the list the key held before, if any.
std::optional<std::vector<CommandGrant>> acl_insert_allowed_command(AllowedCommandTable& table, std::string key,
                                                                    std::vector<CommandGrant> grants);

}  // namespace quelm
