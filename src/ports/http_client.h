#pragma once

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

// One plain GET per call with a fresh client (no shared connection or
// cookie), the default Accept "*/*", redirects followed up to 10, http and
// https only. Blocking; safe from any thread. The error is the client's text.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual Result<HttpResponse> get(const std::string& url) = 0;
};

}  // namespace quelm
