// The HTTP client on libcurl: one easy handle per GET, all of them driven
// by one multi handle on the client's own thread.
#include <curl/curl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "linux/io/curl_http_client.h"

namespace quelm::linux_shell {
namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool is_success(long status) { return status >= 200 && status <= 299; }
bool is_redirect(long status) { return status >= 300 && status <= 399; }

// Read at most this much at a time: with many transfers in flight each holds
// a buffer of this size.
constexpr long RECEIVE_BUFFER_BYTES = 128L * 1024;

// What one transfer learns while it runs.
struct Transfer {
    std::unique_ptr<CURL, CurlEasyDeleter> handle;
    std::unique_ptr<CURLU, CurlUrlDeleter> url;  // read by the handle while it runs
    std::string url_text;
    std::shared_ptr<HttpBodySink> sink;
    HttpFetchDone done;
    long header_status = 0;        // status line of the header block being read
    bool headers_complete = false;  // that block has ended
    bool started_body = false;
    bool refused_status = false;  // not 2xx: the body is not read
    bool sink_refused = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer->headers_complete = false;
        auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        transfer->header_status = status;
    } else if (line == "\r\n" || line == "\n") {
        transfer->headers_complete = true;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (!transfer->started_body) {
        transfer->started_body = true;
        long status = 0;
        curl_easy_getinfo(transfer->handle.get(), CURLINFO_RESPONSE_CODE, &status);
        if (!is_success(status)) {
            transfer->refused_status = true;
            return 0;  // stops the transfer
        }
    }
    bool taken = false;
    try {
        taken = transfer->sink->write(std::string_view(data, length));
    } catch (const std::exception&) {  // no room for the piece, say
    }
    if (!taken) {
        transfer->sink_refused = true;
        return 0;
    }
    return length;
}

std::string effective_url(CURL* handle, const std::string& fallback) {
    char* url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    return url && *url ? std::string(url) : fallback;
}

struct ParsedUrl {
    std::unique_ptr<CURLU, CurlUrlDeleter> handle;
    std::string text;  // as the client writes it: "/" for an empty path, blanks encoded
};

// Percent-encodes what a browser encodes in the path and query of a URL
// written by hand (blanks, non-ASCII, quotes, angle brackets), with upper-case
// digits, so that the request is the one the page itself would send for the
// same text. libcurl alone writes lower-case digits and turns a blank in the
// query into "+", which a server reads as a plus sign. Escapes already there
// and the authority (an international host name) are left to libcurl.
std::string encode_path_and_query(std::string_view url) {
    // As a browser does: no blanks or controls at the ends, no tab or line
    // end anywhere.
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
    std::string cleaned;
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    url = cleaned;
    auto authority = url.find("://");
    if (authority == std::string_view::npos) return std::string(url);
    auto start = url.find_first_of("/?#", authority + 3);
    if (start == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start));
    bool in_query = false;
    for (std::size_t i = start; i < url.size(); ++i) {
        auto byte = static_cast<unsigned char>(url[i]);
        if (byte == '#') {  // the fragment is never sent
            out.append(url.substr(i));
            break;
        }
        if (byte == '?') in_query = true;
        bool encode = byte <= 0x20 || byte >= 0x7F || byte == '"' || byte == '<' || byte == '>' ||
                      (in_query ? byte == '\'' : (byte == '`' || byte == '{' || byte == '}'));
        if (!encode) {
            out += static_cast<char>(byte);
            continue;
        }
        static constexpr char HEX[] = "0123456789ABCDEF";
        out += '%';
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0F];
    }
    return out;
}

// Only absolute http and https URLs are fetched; anything else is refused
// before a connection is made.
Result<ParsedUrl> parse_http_url(const std::string& url) {
    ParsedUrl parsed{std::unique_ptr<CURLU, CurlUrlDeleter>(curl_url()), url};
    if (!parsed.handle) return std::unexpected(http_error_text(HttpErrorKind::Builder));
    unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    if (curl_url_set(parsed.handle.get(), CURLUPART_URL, encode_path_and_query(url).c_str(), flags) != CURLUE_OK)
        return std::unexpected(http_error_text(HttpErrorKind::Builder));
    char* text = nullptr;
    if (curl_url_get(parsed.handle.get(), CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
        parsed.text = text;
        curl_free(text);
    }
    char* scheme = nullptr;
    std::string scheme_text;
    if (curl_url_get(parsed.handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
        scheme_text = scheme;
        curl_free(scheme);
    }
    if (scheme_text != "http" && scheme_text != "https")
        return std::unexpected(http_error_text(HttpErrorKind::Builder, parsed.text));
    return parsed;
}

// The whole body in memory, for get().
class StringSink final : public HttpBodySink {
public:
    bool write(std::string_view piece) override {
        body.append(piece);
        return true;
    }
    std::string body;
};

Result<int> transfer_outcome(const Transfer& transfer, CURLcode code) {
    CURL* h = transfer.handle.get();
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK || transfer.refused_status) return static_cast<int>(status);
    if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL)
        return std::unexpected(http_error_text(HttpErrorKind::Redirect, effective_url(h, transfer.url_text)));
    // The final answer's headers are in, so this went wrong in its body.
    bool in_final_body =
        transfer.headers_complete && transfer.header_status != 0 && !is_redirect(transfer.header_status);
    if (in_final_body || transfer.sink_refused) {
        if (!is_success(status)) return static_cast<int>(status);
        return std::unexpected(http_error_text(HttpErrorKind::Body));
    }
    return std::unexpected(http_error_text(HttpErrorKind::Request, effective_url(h, transfer.url_text)));
}

void finish(Transfer& transfer, Result<int> outcome) {
    try {
        transfer.done(std::move(outcome));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[http] a transfer's end failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "[http] a transfer's end failed\n");
    }
}

// Close-on-exec from the start: otherwise every process the client starts
// while transfers run (a web process, the encoder) holds their connections.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void set_options(Transfer& transfer) {
    CURL* h = transfer.handle.get();
    curl_easy_setopt(h, CURLOPT_CURLU, transfer.url.get());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Nothing but http and https, on the first request and on every
    // redirect: a page-supplied file: or ftp: URL must read nothing.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The transfers share one multi handle but never a connection or a TLS
    // session: each GET is a fresh client's.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
}

// How many connections may be open at once; more transfers wait for one to
// end. Each holds its connection and the file its body goes to: the
// transfers never take more than half the descriptors the process may have,
// and the rest stays for what else needs them (a new web process, windows,
// files). 0: no limit.
long connection_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return std::max<long>(16, static_cast<long>(limit.rlim_cur / 4));
}

// Every transfer of the client on one thread: a thousand downloads in
// flight cost one thread and their buffers, not a thousand threads.
class TransferLoop {
public:
    TransferLoop() : m_multi(curl_multi_init()) {
        curl_multi_setopt(m_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, connection_limit());
    }
    ~TransferLoop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        if (m_thread.joinable()) {
            curl_multi_wakeup(m_multi);
            m_thread.join();
        }
        // Transfers still running when the client goes are dropped unanswered.
        for (auto& [handle, transfer] : m_running) curl_multi_remove_handle(m_multi, handle);
        m_running.clear();
        curl_multi_cleanup(m_multi);
    }
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    void add(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(m_mutex);
            m_incoming.push_back(std::move(transfer));
            if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        }
        curl_multi_wakeup(m_multi);
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "quelm-http");
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) return;
                incoming.swap(m_incoming);
            }
            for (auto& transfer : incoming) start(std::move(transfer));
            int still_running = 0;
            curl_multi_perform(m_multi, &still_running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* handle = message->easy_handle;
                CURLcode code = message->data.result;
                auto found = m_running.find(handle);
                curl_multi_remove_handle(m_multi, handle);
                if (found == m_running.end()) continue;
                auto transfer = std::move(found->second);
                m_running.erase(found);
                finish(*transfer, transfer_outcome(*transfer, code));
            }
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    void start(std::unique_ptr<Transfer> transfer) {
        CURL* handle = transfer->handle.get();
        if (curl_multi_add_handle(m_multi, handle) != CURLM_OK) {
            finish(*transfer, std::unexpected(http_error_text(HttpErrorKind::Builder, transfer->url_text)));
            return;
        }
        m_running.emplace(handle, std::move(transfer));
    }

    CURLM* m_multi;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Transfer>> m_incoming;
    bool m_stopping = false;
    std::thread m_thread;
    std::map<CURL*, std::unique_ptr<Transfer>> m_running;  // the loop's thread only
};

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_loop = std::make_unique<TransferLoop>();
    }

    // Not from a sink or a `done`: those run on the thread this waits for.
    Result<HttpResponse> get(const std::string& url) override {
        auto sink = std::make_shared<StringSink>();
        std::promise<Result<int>> ended;
        auto outcome = ended.get_future();
        fetch(url, sink, [&ended](Result<int> status) { ended.set_value(std::move(status)); });
        auto status = outcome.get();
        if (!status) return std::unexpected(status.error());
        return HttpResponse{*status, is_success(*status) ? std::move(sink->body) : std::string()};
    }

    void fetch(const std::string& url, std::shared_ptr<HttpBodySink> sink, HttpFetchDone done) override {
        auto transfer = std::make_unique<Transfer>();
        transfer->sink = std::move(sink);
        transfer->done = std::move(done);
        auto parsed = parse_http_url(url);
        if (!parsed) return finish(*transfer, std::unexpected(parsed.error()));
        transfer->url = std::move(parsed->handle);
        transfer->url_text = std::move(parsed->text);
        transfer->handle.reset(curl_easy_init());
        if (!transfer->handle)
            return finish(*transfer, std::unexpected(http_error_text(HttpErrorKind::Builder, transfer->url_text)));
        set_options(*transfer);
        m_loop->add(std::move(transfer));
    }

private:
    std::unique_ptr<TransferLoop> m_loop;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client() { return std::make_unique<CurlHttpClient>(); }

}  // namespace quelm::linux_shell
