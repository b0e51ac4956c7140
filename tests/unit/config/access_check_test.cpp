#include <gtest/gtest.h>

#include <random>

#include "config/app_context.h"
#include "support/fakes/fake_app.h"

namespace quelm {
namespace {

// Cases are written against the domain this build was configured with,
// which may carry a port ("quelm.localhost:8443").
const std::string domain = QUELM_SERVICE_DOMAIN;
const std::string host = domain.substr(0, domain.find(':'));
const std::string port = domain.find(':') == std::string::npos ? "" : domain.substr(domain.find(':') + 1);

const AccessAuthority& authority() { return testing::shared_app_context().accessAuthority; }

CallingPage remote(std::string url) { return CallingPage{false, std::move(url)}; }

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

// The first letter of the host in its full-width form, which IDNA maps back.
std::string full_width_first_letter(const std::string& text) {
    char32_t cp = 0xFF41 + static_cast<char32_t>(text[0] - 'a');
    std::string out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return out + text.substr(1);
}

struct PageCase {
    std::string url;
    bool admitted;
};

std::vector<PageCase> page_cases() {
    const std::string wrong_port = port.empty() ? ":8443" : "";
    std::vector<PageCase> cases = {
        {"https://" + domain + "/", true},
        {"https://" + domain, true},
        {"https://" + domain + "/app/channel/12?task=3&t=x#m", true},
        {"https://chat." + domain + "/", true},
        {"https://a.b." + domain + "/x/y", true},
        {"https://" + upper(domain) + "/x", true},
        {"HTTPS://" + domain + "/", true},
        {"  https://" + domain + "/\n", true},
        {"https://" + domain.substr(0, 2) + "\t" + domain.substr(2) + "/", true},
        {"https:\\\\" + domain + "\\x", true},
        {"https:" + domain + "/", true},
        {"https://user:secret@" + domain + "/", true},
        {"https://%" + std::string(host[0] == 'q' ? "71" : "") + host.substr(host[0] == 'q' ? 1 : 0) +
             (port.empty() ? "" : ":" + port) + "/",
         host[0] == 'q'},
        {"https://" + full_width_first_letter(domain) + "/", true},
        {"https://sub\xE3\x80\x82" + domain + "/", true},
        {"https://" + domain + "/\xFF\xFE\x80", true},
        {"https://" + domain + std::string("/a\0b", 4), true},
        {"https://" + domain + "/../../etc/passwd", true},

        {"http://" + domain + "/", false},
        {"wss://" + domain + "/", false},
        {"ftp://" + domain + "/", false},
        {"https://evil" + domain + "/", false},
        {"https://evil-" + domain + "/", false},
        {"https://" + host + ".evil.test/", false},
        {"https://" + host + "\xE3\x80\x82" + "evil.test/", false},
        {"https://" + host + "." + (port.empty() ? "" : ":" + port) + "/", false},
        {"https://" + domain + "@evil.test/", false},
        {"https://" + host + "@evil.test/" + domain, false},
        {"https://evil.test/" + domain + "/", false},
        {"https://evil.test/?" + domain, false},
        {"https://evil.test/#" + domain, false},
        {"https://evil.test:443/https://" + domain, false},
        {"https://" + host + wrong_port + "/", false},
        {"https://sub." + host + wrong_port + "/", false},
        {"https://" + host + ":99999/", false},
        {"https://" + host + ":1" + (port.empty() ? "443" : port) + "/", false},
        {"https://\xFF" + domain + "/", false},
        {std::string("https://\0", 9) + domain + "/", false},
        {"https://" + host + "%00/", false},
        {"https://[::1]/", false},
        {"https://127.0.0.1/", false},
        {"", false},
        {"https://", false},
        {"https:///", false},
        {"garbage", false},
        {"/login", false},
        {"//" + domain + "/", false},
        {"javascript:alert(1)//" + domain, false},
        {"data:text/html,https://" + domain, false},
        {"file:///" + domain, false},
        {"about:blank", false},
        {"blob:https://" + domain + "/uuid", false},
        {"quelm://" + domain + "/", false},
    };
    if (!port.empty()) {
        cases.push_back({"https://" + host + ":" + port + "/", true});
        cases.push_back({"https://" + host + ":0" + port + "/", true});
        cases.push_back({"https://sub." + host + ":" + port + "/x", true});
        cases.push_back({"https://" + host + ":443/", false});
    } else {
        cases.push_back({"https://" + host + ":443/", true});
        cases.push_back({"https://sub." + host + ":443/", true});
    }
    return cases;
}

TEST(AccessCheck, RemotePagesByTheirUrl) {
    for (const PageCase& c : page_cases()) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(authority().admits_plugin_command("plugin:window|close", "main", "main", remote(c.url)), c.admitted);
        EXPECT_EQ(authority().admits_app_command("main", "main", remote(c.url)), c.admitted);
        // A key granted twice answers as one granted once.
        EXPECT_EQ(authority().admits_plugin_command("plugin:tray|set_icon", "main", "main", remote(c.url)),
                  c.admitted);
    }
}

TEST(AccessCheck, WindowLabels) {
    const std::pair<const char*, bool> cases[] = {
        {"main", true},      {"window-", true},  {"aux-", true},     {"window-7", true}, {"aux-settings", true},
        {"window-a-b", true}, {"window", false}, {"aux", false},     {"settings", false}, {"", false},
        {"Main", false},      {"main2", false},  {"xmain", false},   {"xwindow-1", false}, {"Window-1", false},
    };
    const CallingPage service = remote("https://" + domain + "/");
    const CallingPage local{true, ""};
    for (auto [label, admitted] : cases) {
        SCOPED_TRACE(label);
        for (const CallingPage& page : {service, local}) {
            EXPECT_EQ(authority().admits_plugin_command("plugin:window|close", label, label, page), admitted);
            EXPECT_EQ(authority().admits_app_command(label, label, page), admitted);
        }
    }
}

TEST(AccessCheck, LocalPagesUseTheLocalGrant) {
    const CallingPage start_page{true, "quelm://localhost/index.html"};
    EXPECT_TRUE(authority().admits_plugin_command("plugin:path|join", "main", "main", start_page));
    EXPECT_TRUE(authority().admits_app_command("main", "main", start_page));
    // The URL of a local page is not looked at: only the local grant applies.
    EXPECT_TRUE(authority().admits_plugin_command("plugin:path|join", "main", "main", CallingPage{true, "http://x/"}));
}

TEST(AccessCheck, KeysOutsideTheTableAreRefused) {
    const CallingPage service = remote("https://" + domain + "/");
    for (const char* key : {"plugin:window|maximize", "plugin:dialog|confirm", "plugin:dialog|ask", "plugin:shell|kill",
                            "plugin:app|app_hide", "plugin:window|close ", "Plugin:window|close", "plugin:window|",
                            "window|close", "", "plugin:tray|set-icon"})
        EXPECT_FALSE(authority().admits_plugin_command(key, "main", "main", service)) << key;
    EXPECT_FALSE(authority().admits_plugin_command(std::string_view("plugin:window|close\0", 20), "main", "main",
                                                   service));
    EXPECT_TRUE(authority().admits_plugin_command("plugin:dialog|message", "main", "main", service));
    EXPECT_EQ(acl_refusal_text("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}

TEST(AccessCheck, LongAndUnusualUrlsGetAnAnswer) {
    const std::string long_label(1 << 20, 'a');
    EXPECT_TRUE(authority().admits_app_command("main", "main", remote("https://" + long_label + "." + domain + "/")));
    EXPECT_FALSE(authority().admits_app_command("main", "main", remote("https://" + domain + long_label + "/")));
    EXPECT_TRUE(authority().admits_app_command("main", "main", remote("https://" + domain + "/" + long_label)));
    std::string wide;
    for (int i = 0; i < 500; ++i) wide += "\xC3\xBC";  // ü
    EXPECT_TRUE(authority().admits_app_command("main", "main", remote("https://" + wide + "." + domain + "/")));
    // Beyond ICU's punycode limit a label is refused rather than encoded.
    for (int i = 0; i < 50000; ++i) wide += "\xC3\xBC";
    EXPECT_FALSE(authority().admits_app_command("main", "main", remote("https://" + wide + "." + domain + "/")));
    EXPECT_FALSE(authority().admits_app_command("main", "main", remote(std::string(1 << 20, '%'))));
    EXPECT_FALSE(authority().admits_app_command(long_label, long_label, remote("https://" + domain + "/")));
}

// Random bytes and random damage to a good URL: every call answers.
TEST(AccessCheck, RandomInputNeverBreaksTheCheck) {
    std::mt19937 random(20240611);
    const std::string good = "https://chat." + domain + "/app?x=1#y";
    // Separators, controls, stray UTF-8 bytes and NUL.
    static constexpr char specials[] = "%:/\\@?#[].-_*~ \t\n\x7f\x80\xC3\xE3\xF0\xFF\0";
    const std::string alphabet = std::string(specials, sizeof specials - 1) + "aQ09" + domain;
    std::size_t admitted = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string url = good;
        if (i % 2) {
            url.assign(random() % 64, '\0');
            for (char& c : url) c = static_cast<char>(random());
        }
        for (int edits = random() % 6; edits > 0; --edits) {
            std::size_t at = url.empty() ? 0 : random() % url.size();
            char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0: url.insert(url.begin() + static_cast<long>(at), c); break;
            case 1: if (!url.empty()) url[at] = c; break;
            case 2: if (!url.empty()) url.erase(at, 1); break;
            }
        }
        admitted += authority().admits_plugin_command("plugin:event|emit", "main", "main", remote(url));
    }
    EXPECT_GT(admitted, 0u);
}

}  // namespace
}  // namespace quelm
