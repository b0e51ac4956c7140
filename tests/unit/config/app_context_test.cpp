#include <gtest/gtest.h>

#include <type_traits>

#include "config/app_context.h"
#include "embedded/DEFAULT_WINDOW_ICON_PIXELS.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

static_assert(std::is_nothrow_move_constructible_v<AppContext>, "the shell moves the context to its thread");

const AppContext& context() { return testing::shared_app_context(); }

std::optional<std::string> decode_base64(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4) return std::nullopt;
    std::string out;
    unsigned bits = 0, count = 0;
    for (char c : text) {
        if (c == '=') break;
        auto value = alphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(value);
        if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xFF);
    }
    return out;
}

TEST(AppContext, IdentityAndPackage) {
    const BuiltInConfig& config = context().config;
    EXPECT_EQ(config.appName, "quelm");
    EXPECT_EQ(config.appVersion, "1.8.25");
    EXPECT_EQ(config.appId, "com.quelm.app");
    const PackageIdentity& package = context().packageIdentity;
    EXPECT_EQ(package.name, "quelm");
    EXPECT_EQ(package.version, (SemanticVersion{1, 8, 25, "", ""}));
    EXPECT_EQ(package.version.to_string(), config.appVersion);
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "quelm 메신저 데스크톱 앱");
    EXPECT_EQ(package.description.size(), 32u);
    EXPECT_EQ(package.packageName, "quelm-desktop");
    ASSERT_EQ(config.capabilityRefs.size(), 1u);
    EXPECT_EQ(std::get<std::string>(config.capabilityRefs[0]), "default");
    EXPECT_FALSE(config.contentSecurityPolicy);
}

TEST(AppContext, IconsAndScripts) {
    EXPECT_FALSE(context().appIcon);
    EXPECT_FALSE(context().trayIcon);
    EXPECT_FALSE(context().pluginPageScripts);
    ASSERT_TRUE(context().defaultWindowIcon);
    const IconImage& icon = *context().defaultWindowIcon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.bytes().size(), 4096u);
    // A view of the program's constant pixels, not a copy.
    EXPECT_EQ(icon.bytes().data(), embedded::DEFAULT_WINDOW_ICON_PIXELS.data());
    EXPECT_EQ(icon.bytes()[3], 0) << "the corners are transparent";
}

TEST(AppContext, KeepsTheAssetsItIsHanded) {
    static constexpr char stream[] = {'\x06'};
    EmbeddedAssets handed{{{"/only", {stream, 1}}}, {"'sha256-x'"}, {{"/only", {"'sha256-y'"}}}};
    AppContext built = build_app_context(handed);
    EXPECT_EQ(built.assets, handed);
    EXPECT_EQ(asset_csp_hashes(built.assets, "/only"), (std::vector<std::string>{"'sha256-x'", "'sha256-y'"}));
    EXPECT_EQ(context().assets, make_embedded_assets());
}

TEST(AppContext, BuildingTwiceGivesEqualTables) {
    AppContext again = build_app_context(make_embedded_assets());
    EXPECT_EQ(again.accessAuthority.manifest_table(), context().accessAuthority.manifest_table());
    EXPECT_EQ(again.accessAuthority.allowed_command_table(), context().accessAuthority.allowed_command_table());
    EXPECT_EQ(again.config.startupWindows, context().config.startupWindows);
    EXPECT_EQ(again.config.pluginSettings, context().config.pluginSettings);
}

TEST(WindowSettings, MainIsTheReaderDefaultsWithNineSettings) {
    WindowSettings expected = reader_default_window_settings();
    expected.url = WindowUrl{WindowUrl::Kind::AppRelative, "/login"};
    expected.dragDropEnabled = false;
    expected.center = true;
    expected.width = 1380;
    expected.height = 840;
    expected.minWidth = 960;
    expected.minHeight = 600;
    expected.title = "quelm";
    expected.backgroundColor = Rgba8{9, 9, 11, 255};
    ASSERT_EQ(context().config.startupWindows.size(), 1u);
    const WindowSettings& main = context().config.startupWindows[0];
    EXPECT_EQ(main, expected);
    EXPECT_EQ(main, main_window_settings());

    EXPECT_EQ(main.label, "main");
    EXPECT_TRUE(main.url.is_app_relative());
    EXPECT_FALSE(main.x || main.y || main.maxWidth || main.maxHeight);
    EXPECT_TRUE(main.visible && main.resizable && main.create && main.focus);
    EXPECT_EQ(main.scrollBarStyle, ScrollBarStyle::Default);
    EXPECT_EQ(main.titleBarStyle, TitleBarStyle::Visible);
    const WindowSettings defaults = reader_default_window_settings();
    EXPECT_EQ(defaults.url, (WindowUrl{WindowUrl::Kind::AppRelative, "index.html"}));
    EXPECT_EQ(defaults.width, 800);
    EXPECT_EQ(defaults.height, 600);
    EXPECT_TRUE(defaults.dragDropEnabled);
    EXPECT_FALSE(defaults.center || defaults.backgroundColor || defaults.minWidth);
}

TEST(BuildSettings, DevelopmentServerFrontendAndBundle) {
    const BuiltInConfig& config = context().config;
    ASSERT_TRUE(config.devUrl);
    EXPECT_EQ(config.devUrl->scheme, "http");
    EXPECT_EQ(config.devUrl->port, 3000);
    EXPECT_EQ(config.devUrl->path, "/");
    ASSERT_TRUE(config.frontendDist);
    EXPECT_EQ(std::get<std::filesystem::path>(*config.frontendDist), "../dist-noop");
    EXPECT_EQ(config.bundleIcons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.png",
                                                             "icons/icon.ico"}));
    EXPECT_EQ(config.externalBin, std::vector<std::string>{"binaries/ffmpeg"});
}

TEST(BuildSettings, PluginSettingsForDeepLinksAndTheUpdater) {
    const PluginSettings& plugins = context().config.pluginSettings;
    EXPECT_EQ(plugins.size(), 2u);
    EXPECT_FALSE(plugins.contains("shell"));
    EXPECT_EQ(plugins.at("deep-link").dump(), R"({"schemes":["quelm"]})");

    const nlohmann::json& updater = plugins.at("updater");
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"quiet"})");
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/latest.json"));
    auto parsed = parse_url(endpoint);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->href(), endpoint);

    // A minisign public key file: a comment line and the base64 key record
    // (algorithm "Ed", 8-byte key number, 32-byte key).
    const std::string pubkey = updater["pubkey"];
    EXPECT_EQ(pubkey.size(), 152u);
    auto file = decode_base64(pubkey);
    ASSERT_TRUE(file);
    const std::string& text = *file;
    ASSERT_TRUE(text.ends_with("\n"));
    auto first_line_end = text.find('\n');
    EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key "));
    std::string second = text.substr(first_line_end + 1, text.size() - first_line_end - 2);
    EXPECT_EQ(second.find('\n'), std::string::npos);
    auto record = decode_base64(second);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->size(), 42u);
    EXPECT_EQ((*record)[0], 'E');
    EXPECT_EQ((*record)[1], 'd');
}

TEST(SemanticVersion, ParsesAndRefuses) {
    const std::pair<const char*, std::optional<SemanticVersion>> cases[] = {
        {"1.8.25", SemanticVersion{1, 8, 25, "", ""}},
        {"0.0.0", SemanticVersion{0, 0, 0, "", ""}},
        {"1.2.3-rc.1+build.5", SemanticVersion{1, 2, 3, "rc.1", "build.5"}},
        {"1.2.3+001", SemanticVersion{1, 2, 3, "", "001"}},
        {"1.2", std::nullopt},       {"01.2.3", std::nullopt},   {"1.2.3-", std::nullopt},
        {"1.2.3-01", std::nullopt},  {"1.2.3-a..b", std::nullopt}, {"1.2.3.4", std::nullopt},
        {"v1.2.3", std::nullopt},    {"", std::nullopt},         {"1.2.99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse_version(text);
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (parsed) {
            EXPECT_EQ(*parsed, *expected) << text;
            EXPECT_EQ(parsed->to_string(), text);
        }
    }
}

}  // namespace
}  // namespace quelm
