/*
 * Checks handle_page_call, the policy between a page's call and its handlers. The access authority
 * first judges the window label and page URL. Names with the exact "plugin:" prefix then go to
 * PluginCommands and all other names to the client's handler, and every call ends with exactly one
 * answer on its responder. The Calls fixture builds the routes around a fake client handler whose
 * behaviour each test picks, records what reached it and sends calls through a RecordingResponder.
 * Later tests cover the plugin answers, autostart and link opening through fakes, and the real
 * dispatcher behind the same policy.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/app_context.h"
#include "shell/dispatcher.h"
#include "shell/page_calls.h"
#include "shell/plugin_commands.h"
#include "support/fakes/fake_app.h"
#include "support/fakes/fake_autostart.h"
#include "support/fakes/fake_link_opener.h"
#include "support/fakes/fake_window.h"
#include "support/fakes/recording_responder.h"

namespace quelm {
namespace {

// The service domain comes from a build definition, so every URL below follows whatever domain the
// build names.
const std::string domain = QUELM_SERVICE_DOMAIN;
const std::string service_page = "https://" + domain + "/app/channel/3";
// The tests' own stand-in for the adapter's scheme of local pages.
constexpr std::string_view LOCAL_PREFIX = "local-app://";

// What the fake client handler does with "client_command".
enum class Client { Answers, Throws, ThrowsNonStd, AnswersThenThrows, AnswersTwice, DropsTheCall, KeepsTheCall };

// The page-call policy with a fake client handler that knows the one name
// "client_command", behind a fake app and autostart.
struct Calls {
    // Given to each PageCall as its app handle, so a test can set its args and check which app the
    // handler saw.
    std::shared_ptr<testing::FakeApp> app = std::make_shared<testing::FakeApp>();
    // Holds the state that the autostart plugin commands change and report; tests set fail_with or
    // throw_next on it to make those commands fail.
    std::shared_ptr<testing::FakeAutostart> autostart = std::make_shared<testing::FakeAutostart>();
    // Records each link that the shell open command hands on.
    testing::FakeLinkOpener links;
    Client client = Client::Answers;
    // What reached the client's handler (not the responder, whose life ends the call).
    struct Seen {
        std::string command;
        std::optional<std::string> payload_json;
        std::shared_ptr<WindowPort> window;
        AppHandlePtr app;
    };
    // One entry per call that passed the authority and was not a plugin name, in order of arrival.
    std::vector<Seen> client_calls;
    // Set only in KeepsTheCall mode, which moves the call out so its responder can be answered
    // after handle_page_call has returned.
    std::optional<PageCall> kept;

    PageCallRoutes routes() {
        return PageCallRoutes{
            .client_commands = [this](PageCall& call) { return client_handler(call); },
            .plugin_commands = PluginCommands(autostart, links, {"--autostart"}),
            .is_app_page = [](std::string_view url) { return url.starts_with(LOCAL_PREFIX); },
        };
    }

    // Records every call before looking at the name. Returning false for any name but
    // client_command makes the policy answer "not found". Each Client mode below is one way a
    // handler can answer more or less than once.
    bool client_handler(PageCall& call) {
        client_calls.push_back({call.command, call.payload_json, call.window, call.app});
        if (call.command != "client_command") return false;
        switch (client) {
        case Client::Answers: call.responder->resolve("from the client"); break;
        case Client::Throws: throw std::runtime_error("disk on fire");
        case Client::ThrowsNonStd: throw 42;
        case Client::AnswersThenThrows:
            call.responder->resolve("first");
            throw std::runtime_error("too late");
        case Client::AnswersTwice:
            call.responder->resolve("first");
            call.responder->resolve("second");
            break;
        case Client::DropsTheCall: break;
        case Client::KeepsTheCall: kept = std::move(call); break;
        }
        return true;
    }

    // Sends one call with a new RecordingResponder and returns everything recorded on it. A fresh
    // FakeWindow carries the label, and the payload goes in as unparsed JSON text.
    std::vector<Result<nlohmann::json>> call(std::string command, std::string label = "main",
                                             std::string url = service_page, std::string payload = "{}") {
        auto responder = std::make_shared<testing::RecordingResponder>();
        handle_page_call(routes(), label, url,
                         PageCall{.command = std::move(command),
                                  .payload = nullptr,
                                  .payload_json = std::move(payload),
                                  .bytes_payload = false,
                                  .window = std::make_shared<testing::FakeWindow>(label),
                                  .app = app,
                                  .responder = responder});
        return responder->answers();
    }
};

// Flattens an answer to "ok <json dump>" or "error <message>" so that table rows compare as one
// string.
std::string answer_text(const Result<nlohmann::json>& answer) {
    return answer ? "ok " + answer->dump() : "error " + answer.error();
}

TEST(PageCalls, AuthorityDecidesByWindowAndPageBeforeAnythingRuns) {
    struct Row {
        std::string label;
        std::string url;
        std::string command;
        std::string answer;
    };
    // The labels main and window-7 pass, while settings, Main and the empty label are refused. An
    // https page on the domain or one of its subdomains passes. http, a loopback address and a
    // host that merely ends with the domain, with no dot before it, are refused.
    const Row rows[] = {
        {"main", service_page, "client_command", "ok \"from the client\""},
        {"main", "https://chat." + domain + "/", "client_command", "ok \"from the client\""},
        {"window-7", service_page, "client_command", "ok \"from the client\""},
        {"main", service_page, "plugin:app|version", "ok \"1.8.25\""},
        {"main", "local-app://start/index.html", "client_command", "ok \"from the client\""},
        {"main", "local-app://start/index.html", "plugin:app|name", "ok \"quelm\""},
        // Refused pages and windows: the authority answers, whether or not the name exists.
        {"main", "http://127.0.0.1:8080/", "client_command", "error Command client_command not allowed by ACL"},
        {"main", "https://evil" + domain + "/", "client_command", "error Command client_command not allowed by ACL"},
        {"main", "http://127.0.0.1:8080/", "no_such_command", "error Command no_such_command not allowed by ACL"},
        {"main", "http://127.0.0.1:8080/", "plugin:app|version", "error Command plugin:app|version not allowed by ACL"},
        {"settings", service_page, "client_command", "error Command client_command not allowed by ACL"},
        {"Main", "local-app://start/", "client_command", "error Command client_command not allowed by ACL"},
        {"", service_page, "plugin:app|name", "error Command plugin:app|name not allowed by ACL"},
        // A page the adapter does not call local is judged by its URL.
        {"main", "quelm-app://localhost/", "client_command", "error Command client_command not allowed by ACL"},
        // Plugin keys outside the table are refused even from the service.
        {"main", service_page, "plugin:window|maximize", "error Command plugin:window|maximize not allowed by ACL"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label + " " + row.url + " " + row.command);
        Calls calls;
        auto answers = calls.call(row.command, row.label, row.url);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answer_text(answers[0]), row.answer);
        // A refused call must not run the client's handler at all.
        if (row.answer.ends_with("not allowed by ACL")) {
            EXPECT_TRUE(calls.client_calls.empty()) << "a refused call reaches no handler";
        }
    }
}

TEST(PageCalls, NamesRouteToPluginsOrToTheClient) {
    struct Row {
        std::string command;
        bool reaches_client;
        std::string answer;
    };
    // Any name without the exact prefix reaches the client, even an empty one. Names are compared
    // exactly, so a changed case or a trailing space is not found.
    const Row rows[] = {
        {"client_command", true, "ok \"from the client\""},
        {"Client_command", true, "error Command Client_command not found"},
        {"client_command ", true, "error Command client_command  not found"},
        {"", true, "error Command  not found"},
        {"plugin:app|version", false, "ok \"1.8.25\""},
        // Only the exact prefix names a plugin.
        {"plugin-app|version", true, "error Command plugin-app|version not found"},
        {"Plugin:app|version", true, "error Command Plugin:app|version not found"},
        // Admitted plugin commands this client does not provide.
        {"plugin:window|close", false, "error plugin:window|close is not available in this desktop client"},
        {"plugin:dialog|message", false, "error plugin:dialog|message is not available in this desktop client"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        Calls calls;
        auto answers = calls.call(row.command);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answer_text(answers[0]), row.answer);
        EXPECT_EQ(calls.client_calls.size(), row.reaches_client ? 1u : 0u);
    }
}

// The tables admit execute and spawn, but no scope names a program.
TEST(PageCalls, TheProcessPluginRunsNoProgram) {
    // Each execute or spawn is refused by scope before anything runs; a missing or non-string
    // program is reported as an empty name.
    struct Row {
        std::string command;
        std::string payload;
        std::string answer;
    };
    const Row rows[] = {
        {"plugin:shell|execute", R"({"program":"sh","args":["-c","id"]})",
         R"(error program "sh" is not allowed by the configured shell scope)"},
        {"plugin:shell|spawn", R"({"program":"/usr/bin/xterm","args":[]})",
         R"(error program "/usr/bin/xterm" is not allowed by the configured shell scope)"},
        {"plugin:shell|execute", "{}", R"(error program "" is not allowed by the configured shell scope)"},
        {"plugin:shell|spawn", R"({"program":7})", R"(error program "" is not allowed by the configured shell scope)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command + " " + row.payload);
        Calls calls;
        auto answers = calls.call(row.command, "main", service_page, row.payload);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answer_text(answers[0]), row.answer);
        // Plugin names never reach the client, refused or not.
        EXPECT_TRUE(calls.client_calls.empty());
    }
}

TEST(PageCalls, TheClientGetsTheArgumentsUnparsedAndItsWindow) {
    Calls calls;
    calls.call("client_command", "window-2", service_page, "{\"big\": \"media\"}");
    ASSERT_EQ(calls.client_calls.size(), 1u);
    const auto& seen = calls.client_calls[0];
    // The client sees the payload text byte for byte, spacing included, together with the window
    // built from the call's label and the fixture's app.
    EXPECT_EQ(seen.payload_json, "{\"big\": \"media\"}") << "parsed where the work runs, not here";
    ASSERT_TRUE(seen.window);
    EXPECT_EQ(seen.window->label(), "window-2");
    EXPECT_EQ(seen.app, calls.app);
}

TEST(PageCalls, EveryCallGetsExactlyOneAnswer) {
    struct Row {
        Client client;
        std::string answer;
    };
    // A throw with a std::exception adds its message after "failed:", while any other throw gives
    // the bare text. After a first answer, later answers and throws are ignored. A handler that
    // returns without answering leaves an error answer by the time handle_page_call returns.
    const Row rows[] = {
        {Client::Throws, "error Command client_command failed: disk on fire"},
        {Client::ThrowsNonStd, "error Command client_command failed"},
        {Client::AnswersThenThrows, "ok \"first\""},
        {Client::AnswersTwice, "ok \"first\""},
        {Client::DropsTheCall, "error the command ended without an answer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        Calls calls;
        calls.client = row.client;
        auto answers = calls.call("client_command");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answer_text(answers[0]), row.answer);
    }
}

TEST(PageCalls, ACallKeptForLaterIsAnsweredOnceWhenItsWorkEnds) {
    Calls calls;
    calls.client = Client::KeepsTheCall;
    auto responder = std::make_shared<testing::RecordingResponder>();
    // Calls handle_page_call directly so that the responder is kept while the client holds the
    // call; no window is given here.
    handle_page_call(calls.routes(), "main", service_page,
                     PageCall{.command = "client_command", .payload_json = "{}", .app = calls.app,
                              .responder = responder});
    EXPECT_TRUE(responder->answers().empty()) << "no answer while the work runs";
    ASSERT_TRUE(calls.kept);
    // The first answer goes out as raw JSON text. The later resolve is dropped, and resetting the
    // kept call adds no end-of-call error.
    calls.kept->responder->resolve_json_text("{\"b\":1,\"a\":2}");
    calls.kept->responder->resolve("late");
    calls.kept.reset();
    EXPECT_EQ(responder->raw_texts(), std::vector<std::string>{"{\"b\":1,\"a\":2}"}) << "the writer's text, as it is";
    EXPECT_EQ(responder->answers().size(), 1u);
}

TEST(PageCalls, PluginAnswers) {
    struct Row {
        std::string command;
        std::string answer;
    };
    const Row rows[] = {
        {"plugin:app|name", "ok \"quelm\""},
        {"plugin:app|version", "ok \"1.8.25\""},
        {"plugin:app|identifier", "ok \"com.quelm.app\""},
        {"plugin:app|quelm_shell_version", "ok \"1.0.0\""},
        {"plugin:app|bundle_type", "ok null"},
        {"plugin:notification|is_permission_granted", "ok true"},
        {"plugin:notification|permission_state", "ok \"granted\""},
        {"plugin:notification|request_permission", "ok \"granted\""},
        {"plugin:deep-link|get_current", "ok null"},
        {"plugin:autostart|is_enabled", "ok false"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        Calls calls;
        // The payload is not JSON, so these answers show that none of these plugin commands reads
        // its arguments.
        auto answers = calls.call(row.command, "main", service_page, "not even JSON");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answer_text(answers[0]), row.answer);
    }
}

// The test builds are run where they were built; the Debian package's build
// names its package.
TEST(PageCalls, BundleTypeNamesThePackageOfTheBuild) {
    // An empty package name answers null; any other name is passed back as text.
    EXPECT_EQ(bundle_type_answer(""), nullptr);
    EXPECT_EQ(bundle_type_answer("deb"), "deb");
}

TEST(PageCalls, DeepLinkGetCurrentAnswersTheFirstLinkOfTheCommandLine) {
    Calls calls;
    // The answer is a one-item array holding the first link after the program name; the later link
    // is left out.
    calls.app->args = {"quelm", "--autostart", "quelm://channel/1", "quelm://channel/2"};
    EXPECT_EQ(answer_text(calls.call("plugin:deep-link|get_current").at(0)), "ok [\"quelm://channel/1\"]");
    // The program's own name is not a link, whatever it is called.
    calls.app->args = {"quelm:odd-name", "--x"};
    EXPECT_EQ(answer_text(calls.call("plugin:deep-link|get_current").at(0)), "ok null");
}

TEST(PageCalls, AutostartGoesThroughTheDesktopWithTheLaunchArguments) {
    Calls calls;
    // Enabling passes the launch arguments given to PluginCommands. is_enabled then reads the
    // fake's state, so each answer depends on the call before it.
    EXPECT_EQ(answer_text(calls.call("plugin:autostart|enable").at(0)), "ok null");
    EXPECT_EQ(calls.autostart->enabled_with, std::vector<std::string>{"--autostart"});
    EXPECT_EQ(answer_text(calls.call("plugin:autostart|is_enabled").at(0)), "ok true");
    EXPECT_EQ(answer_text(calls.call("plugin:autostart|disable").at(0)), "ok null");
    EXPECT_EQ(answer_text(calls.call("plugin:autostart|is_enabled").at(0)), "ok false");

    // A reported failure becomes the error text as it is. A throw is wrapped as the command having
    // failed, with the fake's message after it.
    calls.autostart->fail_with = "Permission denied";
    EXPECT_EQ(answer_text(calls.call("plugin:autostart|enable").at(0)), "error Permission denied");
    EXPECT_EQ(answer_text(calls.call("plugin:autostart|disable").at(0)), "error Permission denied");
    calls.autostart->throw_next = true;
    auto answers = calls.call("plugin:autostart|enable");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answer_text(answers[0]), "error Command plugin:autostart|enable failed: autostart folder vanished");
}

TEST(PageCalls, ShellOpenReadsThePageArguments) {
    Calls calls;
    EXPECT_EQ(answer_text(calls.call("plugin:shell|open", "main", service_page,
                                     "{\"path\": \"https://example.test/a\"}").at(0)),
              "ok null");
    // The path field goes to the link opener unchanged.
    EXPECT_EQ(calls.links.opened, std::vector<std::string>{"https://example.test/a"});
    // Arguments that are not JSON carry no link.
    auto answers = calls.call("plugin:shell|open", "main", service_page, "{\"path\": ");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
    EXPECT_EQ(calls.links.opened.size(), 1u);
}

TEST(PageCalls, AutostartLaunchArgumentsComeFromItsPlugin) {
    // Only the plugin named autostart supplies arguments. Another plugin's arguments are never
    // taken, and with no autostart plugin the list is empty.
    EXPECT_EQ(autostart_launch_args({Plugin{.name = "shell"}, Plugin{.name = "autostart", .launch_args = {"-a", "b"}}}),
              (std::vector<std::string>{"-a", "b"}));
    EXPECT_TRUE(autostart_launch_args({Plugin{.name = "shell", .launch_args = {"-x"}}}).empty());
}

// The client's real dispatcher behind the policy, as the app composes them.
TEST(PageCalls, TheDispatcherBehindThePolicy) {
    struct Row {
        std::string command;
        std::string payload;
        std::string answer;
    };
    // Here dispatch_page_command sits behind the policy and no page counts as an app page. Names
    // must match exactly, and payload_json is parsed only by the dispatcher. A missing required
    // key is reported with both the command and the key names.
    const Row rows[] = {
        {"Get_idle_ms", "{}", "error Command Get_idle_ms not found"},
        {"set_taskbar_badge ", "{}", "error Command set_taskbar_badge  not found"},
        {"set_taskbar_badge", "{",
         "error the call's arguments are not valid JSON"},
        {"set_taskbar_badge", "{}",
         "error invalid args `count` for command `set_taskbar_badge`: command set_taskbar_badge missing required key "
         "count"},
        {"set_taskbar_unread_alert", "{\"hasUnread\": false}", "ok null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        auto app = std::make_shared<testing::FakeApp>();
        auto responder = std::make_shared<testing::RecordingResponder>();
        testing::FakeLinkOpener links;
        PageCallRoutes routes{
            .client_commands = dispatch_page_command,
            .plugin_commands = PluginCommands(std::make_shared<testing::FakeAutostart>(), links, {}),
            .is_app_page = [](std::string_view) { return false; },
        };
        handle_page_call(routes, "main", service_page,
                         PageCall{.command = row.command, .payload_json = row.payload,
                                  .window = std::make_shared<testing::FakeWindow>(), .app = app,
                                  .responder = responder});
        auto answers = responder->answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answer_text(answers[0]), row.answer);
    }
}

}  // namespace
}  // namespace quelm
