#pragma once

#include <memory>

#include "ports/http_client.h"

namespace quelm::linux_shell {

// libcurl; any thread.
std::unique_ptr<HttpClient> make_curl_http_client();

}  // namespace quelm::linux_shell
