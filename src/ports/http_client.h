#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quelm {

struct HttpResponse {
    int status = 0;
    // The whole body of a 2xx answer. The body of any other answer is not
    // read and stays empty.
    std::string body;
};

// What went wrong in a GET, in the client's own words.
enum class HttpErrorKind { Builder, Request, Redirect, Body };

// "error sending request for url (http://host/x)" and the like: the kind,
// then the URL when the error carries one.
inline std::string http_error_text(HttpErrorKind kind, std::string_view url = {}) {
    std::string text;
    switch (kind) {
    case HttpErrorKind::Builder: text = "builder error"; break;
    case HttpErrorKind::Request: text = "error sending request"; break;
    case HttpErrorKind::Redirect: text = "error following redirect"; break;
    case HttpErrorKind::Body: text = "request or response body error"; break;
    }
    if (!url.empty()) {
        text += " for url (";
        text += url;
        text += ')';
    }
    return text;
}

// Takes the body of a 2xx answer piece by piece, in order, on the thread
// that runs the transfer; nothing of any other answer reaches it.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    // False stops the transfer, which then ends as a body error.
    virtual bool write(std::string_view piece) = 0;
};

// The end of a fetch: the final status, or the client's error text.
using HttpFetchDone = std::function<void(Result<int> status)>;

// One plain GET per call with a fresh client (no shared connection or
// cookie), the default Accept "*/*", redirects followed up to 10, http and
// https only. Safe from any thread. The error is the client's text.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Blocking; the whole body in memory.
    virtual Result<HttpResponse> get(const std::string& url) = 0;
    // Starts the GET and returns: the body goes to the sink, and `done` runs
    // exactly once when the transfer has ended, on the client's own thread
    // (or on the caller's, before fetch returns). Neither may block for
    // long: they hold up the client's other transfers. The sink is kept
    // until `done` has run.
    virtual void fetch(const std::string& url, std::shared_ptr<HttpBodySink> sink, HttpFetchDone done) = 0;
};

}  // namespace quelm
