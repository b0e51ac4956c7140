// The HTTP client on libcurl: one easy handle per GET.
#include <curl/curl.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>

#include "linux/curl_http_client.h"

namespace quelm::linux_shell {
namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What one transfer learns while it runs.
struct Transfer {
    CURL* handle = nullptr;
    std::string body;
    long header_status = 0;        // status line of the header block being read
    bool headers_complete = false;  // that block has ended
    bool started_body = false;
    bool refused_status = false;  // not 2xx: the body is not read
    bool out_of_memory = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }
bool is_redirect(long status) { return status >= 300 && status <= 399; }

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

// Room for the whole body. A large body is one long run of fresh memory:
// backing it with huge pages where the system allows saves most of the page
// faults, which cost more than the transfer itself on some machines.
void reserve_body(std::string& body, std::size_t size) {
    body.reserve(size);
    constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
    if (body.capacity() < 4 * huge_page) return;
    auto start = (reinterpret_cast<std::uintptr_t>(body.data()) + huge_page - 1) & ~(huge_page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(body.data()) + body.capacity()) & ~(huge_page - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // a hint only
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (!transfer->started_body) {
        transfer->started_body = true;
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        if (!is_success(status)) {
            transfer->refused_status = true;
            return 0;  // stops the transfer
        }
        // One allocation for the whole body when its length is announced.
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0) {
            try {
                reserve_body(transfer->body, static_cast<std::size_t>(announced));
            } catch (const std::exception&) {
                // A length that does not fit is tried piece by piece.
            }
        }
    }
    try {
        auto& body = transfer->body;
        if (body.size() + length > body.capacity()) reserve_body(body, std::max(body.capacity() * 2, body.size() + length));
        body.append(data, length);
    } catch (const std::exception&) {  // no room for the body
        transfer->out_of_memory = true;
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

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient() {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Result<HttpResponse> get(const std::string& url) override {
        auto parsed = parse_http_url(url);
        if (!parsed) return std::unexpected(parsed.error());
        const std::string& url_text = parsed->text;

        std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
        if (!handle) return std::unexpected(http_error_text(HttpErrorKind::Builder, url_text));
        Transfer transfer;
        transfer.handle = handle.get();
        CURL* h = handle.get();
        curl_easy_setopt(h, CURLOPT_CURLU, parsed->handle.get());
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
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);

        CURLcode code = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

        if (code == CURLE_OK || transfer.refused_status)
            return HttpResponse{static_cast<int>(status), is_success(status) ? std::move(transfer.body) : std::string()};
        if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL)
            return std::unexpected(http_error_text(HttpErrorKind::Redirect, effective_url(h, url_text)));
        // The final answer's headers are in, so this went wrong in its body.
        bool in_final_body = transfer.headers_complete && transfer.header_status != 0 &&
                             !is_redirect(transfer.header_status);
        if (in_final_body || transfer.out_of_memory) {
            if (!is_success(status)) return HttpResponse{static_cast<int>(status), {}};
            return std::unexpected(http_error_text(HttpErrorKind::Body));
        }
        return std::unexpected(http_error_text(HttpErrorKind::Request, effective_url(h, url_text)));
    }
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client() { return std::make_unique<CurlHttpClient>(); }

}  // namespace quelm::linux_shell
