#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ports/http_client.h"

namespace quelm::testing {

// Answers by URL (404 for any other); records every GET. Safe from any thread.
class FakeHttpClient : public HttpClient {
public:
    // Runs inside each GET before it answers (to hold or interleave calls).
    std::function<void(const std::string& url)> on_get;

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
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Result<HttpResponse>> m_answers;
    std::vector<std::string> m_requests;
};

inline Result<HttpResponse> ok_response(std::string body, int status = 200) {
    return HttpResponse{status, std::move(body)};
}

}  // namespace quelm::testing
