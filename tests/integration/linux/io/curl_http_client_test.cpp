/*
 * Tests the curl-based HTTP client against a local peer server. get returns a whole response or an
 * error string; the tests pin down that string's exact wording for bad schemes, redirects past
 * ten, refused connections, TLS and truncated bodies. fetch streams 2xx bodies into an
 * HttpBodySink and reports the end through a done callback. The later tests check that fetches
 * share one client thread, leave no sockets for child programs to inherit, and keep open sockets
 * within half of a 1024 descriptor limit.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "integration/linux/download_peers.h"
#include "linux/io/curl_http_client.h"

namespace quelm {
namespace {

using linux_shell::make_curl_http_client;
using testing::server_pattern;

// A port that nobody listens on: bound once by the system's choice, then let go.
int unused_local_port() {
    // Binding to loopback port 0 lets the system pick a free port, getsockname reads it back, and
    // close frees it, leaving no listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // Converts the port from network byte order to host byte order.
    return ntohs(address.sin_port);
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()) << "the HTTP peer did not start"; }

    testing::HttpServerPeer server;
    // Declared after server, so the client is created after the peer is running and destroyed
    // before it.
    std::unique_ptr<HttpClient> client = make_curl_http_client();
};

TEST_F(CurlHttpClientTest, FetchesWholeBodiesOverHttpAndHttps) {
    std::vector<std::string> bases{server.http("")};
    if (auto https = server.https("")) bases.push_back(*https);
    for (const auto& base : bases)
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3 * 1024 * 1024 + 7}}) {
            SCOPED_TRACE(base + " " + std::to_string(size));
            auto response = client->get(base + "/size/" + std::to_string(size));
            ASSERT_TRUE(response) << response.error();
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, server_pattern(size));
        }
    // Skips only after the HTTP checks have run, so those results still count.
    if (!server.https("")) GTEST_SKIP() << "no test CA: HTTPS not checked";
}

TEST_F(CurlHttpClientTest, GivesEveryStatusAndReadsNoBodyOutside2xx) {
    // Only the 2xx cases may carry a body; for 404, 500 and 599, any body the server sends must
    // come back empty.
    const std::pair<int, const char*> cases[] = {{204, ""}, {299, "status 299"}, {404, ""}, {500, ""}, {599, ""}};
    for (const auto& [status, body] : cases) {
        auto response = client->get(server.http("/status/" + std::to_string(status)));
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->body, body);
    }
}

TEST_F(CurlHttpClientTest, FollowsTenRedirectsButNotEleven) {
    auto ten = client->get(server.http("/redirect/10"));
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "arrived");
    // The expected error names /redirect/1, the last URL reached, not the URL that was first asked
    // for.
    EXPECT_EQ(client->get(server.http("/redirect/11")),
              std::unexpected("error following redirect for url (" + server.http("/redirect/1") + ")"));
}

TEST_F(CurlHttpClientTest, FetchesNothingButHttpAndHttps) {
    // Any scheme other than http or https fails before a connection is made, with the URL in the
    // message.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "dict://127.0.0.1/x", "gopher://127.0.0.1/x",
                            "telnet://127.0.0.1/", "smb://127.0.0.1/share/x", "scp://127.0.0.1/x"})
        EXPECT_EQ(client->get(url), std::unexpected("builder error for url (" + std::string(url) + ")"));
    // A string that cannot be parsed gives the bare message, with no URL attached.
    EXPECT_EQ(client->get("not a url"), std::unexpected(std::string("builder error")));

    // Nor on a redirect: the refused target is named and not fetched.
    std::vector<std::string> targets{"file:///etc/passwd", "ftp" + server.http("/text/x").substr(4)};
    for (const auto& target : targets) {
        auto from = server.http("/redirect-to?to=" + target);
        auto response = client->get(from);
        ASSERT_FALSE(response) << target;
        EXPECT_EQ(response.error(), "error following redirect for url (" + target + ")");
    }
    // /requests returns the paths the server has seen; no "/text/x" means the refused target was
    // never fetched.
    auto seen = client->get(server.http("/requests"));
    ASSERT_TRUE(seen);
    auto paths = nlohmann::json::parse(seen->body);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/text/x"), 0) << seen->body;
}

TEST_F(CurlHttpClientTest, SendsThePlainDefaultHeaders) {
    auto response = client->get(server.http("/headers"));
    ASSERT_TRUE(response) << response.error();
    auto headers = nlohmann::json::parse(response->body);
    EXPECT_EQ(headers.value("Accept", ""), "*/*");
    // The client must send no cookie, credentials or compression request of its own.
    for (const char* absent : {"Cookie", "Authorization", "Accept-Encoding"}) EXPECT_FALSE(headers.contains(absent));
}

TEST_F(CurlHttpClientTest, NamesConnectionTlsAndBodyFailures) {
    std::string refused = "http://127.0.0.1:" + std::to_string(unused_local_port()) + "/x";
    EXPECT_EQ(client->get(refused), std::unexpected("error sending request for url (" + refused + ")"));

    // Present only when the peer offers an endpoint with an untrusted certificate; the TLS failure
    // uses the same message as a refused connection.
    if (auto untrusted = server.untrusted("/text/secret")) {
        EXPECT_EQ(client->get(*untrusted), std::unexpected("error sending request for url (" + *untrusted + ")"));
    }

    // /cut ends the body early, which is reported as a body error rather than a short body.
    EXPECT_EQ(client->get(server.http("/cut/1000000")), std::unexpected(std::string("request or response body error")));
}

TEST_F(CurlHttpClientTest, WaitsForASlowBody) {
    auto response = client->get(server.http("/slow/65536"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, server_pattern(65536));
}

TEST_F(CurlHttpClientTest, ServesManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own slot and nothing
    // reallocates.
    std::vector<Result<HttpResponse>> responses(8);
    for (std::size_t i = 0; i < responses.size(); ++i)
        threads.emplace_back([&, i] { responses[i] = client->get(server.http("/size/" + std::to_string(100000 + i))); });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < responses.size(); ++i) {
        ASSERT_TRUE(responses[i]) << responses[i].error();
        EXPECT_EQ(responses[i]->body, server_pattern(100000 + i));
    }
}

// Gathers what a fetch hands over and how it ends.
struct Fetched : HttpBodySink {
    // Called on the client's thread, so the lock guards every field. It returns false once pieces
    // reaches refuse_after; for example, with 1, the first write makes pieces 1, and 1 < 1 is
    // false, so the transfer stops.
    bool write(std::string_view piece) override {
        std::lock_guard lock(mutex);
        body.append(piece);
        ++pieces;
        threads.insert(std::this_thread::get_id());
        return refuse_after == 0 || pieces < refuse_after;
    }
    // The callback fulfils the promise, which can be set only once, so each Fetched serves a
    // single fetch.
    HttpFetchDone done() {
        return [this](Result<int> status) {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            ended.set_value(std::move(status));
        };
    }
    std::mutex mutex;
    std::string body;
    std::size_t pieces = 0;
    std::size_t refuse_after = 0;  // 0: never
    std::set<std::thread::id> threads;
    std::promise<Result<int>> ended;
};

TEST_F(CurlHttpClientTest, FetchStreamsA2xxBodyToTheSinkAndNothingElse) {
    auto big = std::make_shared<Fetched>();
    auto big_end = big->ended.get_future();
    // The sink is shared so the client can keep it alive while the transfer runs on its own
    // thread.
    client->fetch(server.http("/size/3145735"), big, big->done());
    EXPECT_EQ(big_end.get(), Result<int>(200));
    EXPECT_EQ(big->body, server_pattern(3145735));
    // More than one piece shows the body was streamed rather than handed over whole.
    EXPECT_GT(big->pieces, 1u);

    auto missing = std::make_shared<Fetched>();
    auto missing_end = missing->ended.get_future();
    client->fetch(server.http("/status/404"), missing, missing->done());
    EXPECT_EQ(missing_end.get(), Result<int>(404));
    // A 404 ends with its status as a success, and none of its body reaches the sink.
    EXPECT_EQ(missing->pieces, 0u);

    // A sink that takes no more stops the transfer as a body error.
    auto refusing = std::make_shared<Fetched>();
    refusing->refuse_after = 1;
    auto refused_end = refusing->ended.get_future();
    client->fetch(server.http("/size/3145735"), refusing, refusing->done());
    EXPECT_EQ(refused_end.get(), std::unexpected(std::string("request or response body error")));
    EXPECT_EQ(refusing->pieces, 1u);

    // A URL refused before any connection ends at once.
    auto bad = std::make_shared<Fetched>();
    auto bad_end = bad->ended.get_future();
    client->fetch("file:///etc/passwd", bad, bad->done());
    EXPECT_EQ(bad_end.get(), std::unexpected(std::string("builder error for url (file:///etc/passwd)")));
}

// Counts this process's threads by listing /proc/self/task.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Endless bodies side by side: every one of them arrives while none has
// ended, all on the client's one thread.
TEST_F(CurlHttpClientTest, ManyFetchesRunTogetherOnOneThread) {
    constexpr int COUNT = 100;
    // A warm-up request first, so any thread the client starts on first use already exists before
    // the count.
    ASSERT_TRUE(client->get(server.http("/text/warm")));
    auto threads_before = thread_count();
    std::vector<std::shared_ptr<Fetched>> fetches;
    for (int i = 0; i < COUNT; ++i) {
        fetches.push_back(std::make_shared<Fetched>());
        client->fetch(server.http("/drip/1000000?n=" + std::to_string(i)), fetches.back(), fetches.back()->done());
    }
    auto all_arriving = [&] {
        return std::all_of(fetches.begin(), fetches.end(), [](const auto& fetch) {
            std::lock_guard lock(fetch->mutex);
            return fetch->pieces > 0;
        });
    };
    // Waits up to 3000 × 20 ms, which is 60 s, for every fetch to deliver at least one piece.
    for (int i = 0; i < 3000 && !all_arriving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(all_arriving());
    // No thread is added per transfer.
    EXPECT_LE(thread_count(), threads_before);
    std::set<std::thread::id> threads;
    for (const auto& fetch : fetches) {
        std::lock_guard lock(fetch->mutex);
        threads.insert(fetch->threads.begin(), fetch->threads.end());
    }
    EXPECT_EQ(threads.size(), 1u);
    // The pieces arrive on the client's thread, never on the test thread.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    client.reset();  // drops the transfers, unanswered
}

// The sockets a program started now would hold from this process.
int sockets_a_child_inherits() {
    // The listing runs in a child process, so only descriptors the child inherited show up; lines
    // naming "socket:" are counted.
    std::FILE* listing = ::popen("ls -l /proc/self/fd", "r");
    // Returns -1 when popen fails, which the test's ASSERT_GE then rejects.
    if (!listing) return -1;
    int sockets = 0;
    char line[512];
    while (std::fgets(line, sizeof line, listing))
        if (std::string_view(line).find("socket:") != std::string_view::npos) ++sockets;
    ::pclose(listing);
    return sockets;
}

// A web process or the encoder started while downloads run must not hold
// their connections.
TEST_F(CurlHttpClientTest, ProgramsStartedDuringTransfersInheritNoConnection) {
    ASSERT_TRUE(client->get(server.http("/text/warm")));
    int before = sockets_a_child_inherits();
    ASSERT_GE(before, 0);
    std::vector<std::shared_ptr<Fetched>> fetches;
    for (int i = 0; i < 20; ++i) {
        fetches.push_back(std::make_shared<Fetched>());
        client->fetch(server.http("/drip/1000000?n=" + std::to_string(i)), fetches.back(), fetches.back()->done());
    }
    auto all_arriving = [&] {
        return std::all_of(fetches.begin(), fetches.end(), [](const auto& fetch) {
            std::lock_guard lock(fetch->mutex);
            return fetch->pieces > 0;
        });
    };
    for (int i = 0; i < 3000 && !all_arriving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(all_arriving());
    // An unchanged count while 20 connections are open means none of them is passed on to the
    // child.
    EXPECT_EQ(sockets_a_child_inherits(), before);
    client.reset();
}

// Counts this process's own sockets by reading each descriptor's link; entries that vanish or
// cannot be read are skipped.
int open_sockets() {
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.native().starts_with("socket:")) ++sockets;
    }
    return sockets;
}

// With the common soft limit of 1,024 descriptors, many transfers at once
// leave half of them to the rest of the process: the ones beyond wait, and
// every one of them still ends with its whole body.
TEST_F(CurlHttpClientTest, ManyTransfersLeaveHalfTheDescriptorsFree) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Skipped when the hard limit is below 1024, because the soft limit cannot be raised above the
    // hard limit.
    if (saved.rlim_max < 1024) GTEST_SKIP() << "the hard limit is below 1,024";
    rlimit lowered = saved;
    lowered.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Created after the limit is lowered, so the client sees a soft limit of 1024.
    auto limited = make_curl_http_client();
    constexpr int COUNT = 600;
    int before = open_sockets();
    std::vector<std::shared_ptr<Fetched>> fetches;
    std::vector<std::future<Result<int>>> ends;
    for (int i = 0; i < COUNT; ++i) {
        fetches.push_back(std::make_shared<Fetched>());
        ends.push_back(fetches.back()->ended.get_future());
        // 600 transfers are more than half of 1024, so some of them must wait their turn.
        limited->fetch(server.http("/drip/2?n=" + std::to_string(i)), fetches.back(), fetches.back()->done());
    }
    int most = 0;
    auto all_ended = [&] {
        return std::all_of(ends.begin(), ends.end(), [](auto& end) {
            return end.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    };
    // Samples the open sockets every 10 ms for up to 60 s, keeping the peak above the starting
    // count.
    for (int i = 0; i < 6000 && !all_ended(); ++i) {
        most = std::max(most, open_sockets() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(all_ended());
    for (int i = 0; i < COUNT; ++i) {
        EXPECT_EQ(ends[i].get(), Result<int>(200)) << i;
        EXPECT_EQ(fetches[i]->body, server_pattern(2)) << i;
    }
    EXPECT_GT(most, 0);
    // 512 is half of the 1024 soft limit.
    EXPECT_LE(most, 512);
    limited.reset();
    // Puts back the limit that was in force before the test.
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace quelm
