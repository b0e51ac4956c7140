#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quelm {

// Why the service page could not be loaded, as the user is told it.
enum class ServiceFailure {
    Network,      // no connection, no answer, a broken transfer
    Certificate,  // the server's certificate is not trusted
};

// The client's own page for a service page that failed to load: what failed,
// a countdown to the next try and a button (and F5, Ctrl+R) that tries at
// once, in the window's colours. The texts are placed as HTML text, so
// nothing in them becomes markup.
std::string service_error_page(std::string_view url, std::string_view reason, std::chrono::seconds next_try,
                               ServiceFailure failure);

// The wait before the try after `failed_tries` failures in a row: doubling
// from 2 seconds, never longer than a minute.
std::chrono::seconds service_retry_delay(unsigned failed_tries);

}  // namespace quelm
