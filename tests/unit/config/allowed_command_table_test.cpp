#include <gtest/gtest.h>

#include <map>

#include "config/app_context.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

const AllowedCommandTable& table() {
    return testing::shared_app_context().accessAuthority.allowed_command_table();
}

std::string plugin_of(const std::string& key) { return key.substr(7, key.find('|') - 7); }

TEST(AllowedCommandTable, CountsOfKeysAndGrants) {
    std::size_t grants = 0, twice = 0;
    for (const auto& [key, list] : table()) {
        ASSERT_TRUE(list.size() == 3 || list.size() == 6) << key;
        grants += list.size();
        twice += list.size() == 6;
    }
    EXPECT_EQ(table().size(), 127u);
    EXPECT_EQ(grants, 444u);
    EXPECT_EQ(twice, 21u);
    EXPECT_EQ(table().begin()->first, "plugin:app|bundle_type");
    EXPECT_EQ(table().rbegin()->first, "plugin:window|unminimize");
}

TEST(AllowedCommandTable, KeysPlacesAndGrantsByPlugin) {
    struct Row {
        std::size_t keys, first_place, twice, grants;
    };
    const std::map<std::string, Row> expected = {
        {"app", {7, 1, 0, 21}},           {"autostart", {3, 8, 3, 18}}, {"deep-link", {1, 11, 0, 3}},
        {"dialog", {3, 12, 1, 12}},       {"event", {4, 15, 4, 24}},    {"image", {5, 19, 0, 15}},
        {"menu", {22, 24, 0, 66}},        {"notification", {16, 46, 2, 54}}, {"path", {8, 62, 0, 24}},
        {"resources", {1, 70, 0, 3}},     {"shell", {3, 71, 0, 9}},     {"tray", {11, 74, 11, 66}},
        {"updater", {4, 85, 0, 12}},      {"webview", {7, 89, 0, 21}},  {"window", {32, 96, 0, 96}},
    };
    std::map<std::string, Row> found;
    std::size_t place = 0;
    for (const auto& [key, list] : table()) {
        ++place;
        Row& row = found[plugin_of(key)];
        if (row.keys++ == 0) row.first_place = place;
        row.twice += list.size() == 6;
        row.grants += list.size();
    }
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [plugin, row] : expected) {
        SCOPED_TRACE(plugin);
        const Row& got = found.at(plugin);
        EXPECT_EQ(got.keys, row.keys);
        EXPECT_EQ(got.first_place, row.first_place);
        EXPECT_EQ(got.twice, row.twice);
        EXPECT_EQ(got.grants, row.grants);
    }
}

TEST(AllowedCommandTable, AppKeysWithTheShellVersionCommandInByteOrder) {
    std::vector<std::string> app;
    for (const auto& [key, list] : table())
        if (plugin_of(key) == "app") app.push_back(key);
    EXPECT_EQ(app, (std::vector<std::string>{"plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
                                             "plugin:app|quelm_shell_version", "plugin:app|register_listener",
                                             "plugin:app|remove_listener", "plugin:app|version"}));
}

TEST(AllowedCommandTable, KeysGrantedTwice) {
    std::vector<std::string> twice;
    for (const auto& [key, list] : table())
        if (list.size() == 6 && plugin_of(key) != "tray") twice.push_back(key);
    EXPECT_EQ(twice, (std::vector<std::string>{
                         "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
                         "plugin:dialog|save", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                         "plugin:event|unlisten", "plugin:notification|notify",
                         "plugin:notification|request_permission"}));
}

TEST(AllowedCommandTable, KeysThatNoPermissionReaches) {
    for (const char* key :
         {"plugin:window|maximize", "plugin:window|set_title", "plugin:window|center", "plugin:app|app_hide",
          "plugin:app|default_window_icon", "plugin:webview|print", "plugin:webview|webview_close",
          "plugin:webview|set_webview_size", "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:shell|kill",
          "plugin:shell|stdin_write", "plugin:deep-link|register", "plugin:deep-link|is_registered",
          "plugin:tray|set-menu", "plugin:core|default"})
        EXPECT_FALSE(table().contains(std::string_view(key))) << key;
    for (const char* key : {"plugin:window|close", "plugin:window|start_dragging", "plugin:webview|webview_show",
                            "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|open",
                            "plugin:deep-link|get_current", "plugin:resources|close", "plugin:menu|remove_at"})
        EXPECT_TRUE(table().contains(std::string_view(key))) << key;
}

TEST(AllowedCommandTable, EveryGroupIsLocalThenTheTwoRemotePatterns) {
    const std::string domain = QUELM_SERVICE_DOMAIN;
    const std::vector<std::string> windows = {"aux-*", "main", "window-*"};
    for (const auto& [key, list] : table()) {
        SCOPED_TRACE(key);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const CommandGrant& grant = list[i];
            switch (i % 3) {
            case 0: EXPECT_TRUE(grant.context.is_local()); break;
            case 1: EXPECT_EQ(grant.context.remote->text, "https://" + domain + "/**"); break;
            case 2: EXPECT_EQ(grant.context.remote->text, "https://*." + domain + "/**"); break;
            }
            std::vector<std::string> labels;
            for (const LabelPattern& pattern : grant.windows) labels.push_back(pattern.text());
            EXPECT_EQ(labels, windows);
            EXPECT_TRUE(grant.webviews.empty());
            EXPECT_FALSE(grant.scopeRef);
            if (i >= 3) {
                EXPECT_EQ(grant, list[i - 3]);
            }
        }
    }
}

TEST(AccessAuthorityTables, DeniedAndScopeTablesAreEmpty) {
    const AccessAuthority& authority = testing::shared_app_context().accessAuthority;
    EXPECT_EQ(authority.manifest_table().size(), 16u);
    EXPECT_TRUE(authority.denied_command_table().empty());
    EXPECT_TRUE(authority.scope_store().commandScopes.empty());
    EXPECT_TRUE(authority.scope_store().globalScopes.empty());
    EXPECT_EQ(authority.app_command_grants(), std::vector<CommandGrant>(table().begin()->second));
}

}  // namespace
}  // namespace quelm
