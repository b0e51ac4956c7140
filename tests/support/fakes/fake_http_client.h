#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/http_client.h"

namespace quelm::testing {

// Answers by URL (404 for any other); records every GET. Safe from any
// thread. A fetch runs on the caller's thread before it returns, handing a
// 2xx body to the sink in pieces of PIECE bytes.
class FakeHttpClient : public HttpClient {
public:
    static constexpr std::size_t PIECE = 16 * 1024;

    // Runs inside each GET before it answers (to hold or interleave calls).
    std::function<void(const std::string& url)> on_get;

    // A 200 whose body breaks off after `partial` with the client's error.
    void answer_cut(const std::string& url, std::string partial, std::string error) {
        std::lock_guard lock(m_mutex);
        m_answers[url] = HttpResponse{200, std::move(partial)};
        m_cut[url] = std::move(error);
    }

    void answer(const std::string& url, Result<HttpResponse> response) {
        std::lock_guard lock(m_mutex);
        m_answers[url] = std::move(response);
    }
    Result<HttpResponse> get(const std::string& url) override {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(url);
        }
        if (on_get) on_get(url);
        std::lock_guard lock(m_mutex);
        auto found = m_answers.find(url);
        if (found == m_answers.end()) return HttpResponse{404, {}};
        return found->second;
    }
    void fetch(const std::string& url, std::shared_ptr<HttpBodySink> sink, HttpFetchDone done) override {
        auto response = get(url);
        if (!response) return done(std::unexpected(response.error()));
        if (response->status < 200 || response->status > 299) return done(response->status);
        std::string_view body = response->body;
        for (std::size_t at = 0; at < body.size(); at += PIECE)
            if (!sink->write(body.substr(at, PIECE))) return done(std::unexpected(http_error_text(HttpErrorKind::Body)));
        std::optional<std::string> cut;
        {
            std::lock_guard lock(m_mutex);
            if (auto found = m_cut.find(url); found != m_cut.end()) cut = found->second;
        }
        if (cut) return done(std::unexpected(*cut));
        done(response->status);
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Result<HttpResponse>> m_answers;
    std::map<std::string, std::string> m_cut;
    std::vector<std::string> m_requests;
};

inline Result<HttpResponse> ok_response(std::string body, int status = 200) {
    return HttpResponse{status, std::move(body)};
}

}  // namespace quelm::testing
