#include "config/permissions/allowed_command_table.h"

namespace quelm {

Result<RemotePagePattern> compile_url_pattern(std::string_view text) {
    auto compiled = UrlPattern::compile(text);
    if (!compiled) return std::unexpected(compiled.error());
    return RemotePagePattern{std::string(text), std::make_shared<const UrlPattern>(std::move(*compiled))};
}

std::optional<std::vector<CommandGrant>> acl_insert_allowed_command(AllowedCommandTable& table, std::string key,
                                                                    std::vector<CommandGrant> grants) {
    auto [it, inserted] = table.try_emplace(std::move(key));
    std::optional<std::vector<CommandGrant>> previous;
    if (!inserted) previous = std::move(it->second);
    it->second = std::move(grants);
    return previous;
}

}  // namespace quelm
