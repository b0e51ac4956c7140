#include "shell/service_error_page.h"

#include <algorithm>

#include "base/format_text.h"
#include "services/toast_xml.h"

namespace quelm {
namespace {

constexpr std::chrono::seconds FIRST_RETRY_DELAY{2};
constexpr std::chrono::seconds LONGEST_RETRY_DELAY{60};

constexpr std::string_view PAGE_TEMPLATE = R"(<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<title>quelm</title>
<style>
  * { margin: 0; padding: 0; box-sizing: border-box; }
  html, body { height: 100%; }
  body { background: #09090b; color: #e4e4e7; font-family: system-ui, sans-serif; display: flex;
         align-items: center; justify-content: center; }
  main { max-width: 480px; padding: 24px; display: flex; flex-direction: column; gap: 12px; }
  h1 { font-size: 20px; font-weight: 600; color: #fafafa; }
  p { font-size: 14px; line-height: 1.6; }
  .detail { color: #a1a1aa; font-size: 13px; word-break: break-all; }
</style>
</head>
<body>
<main id="quelm-service-error">
  <h1>서비스에 연결할 수 없습니다</h1>
  <p>네트워크 연결을 확인해 주세요. {}초 후에 다시 시도하며, 네트워크가 다시 연결되면 바로 시도합니다.</p>
  <p class="detail">{}</p>
  <p class="detail">{}</p>
</main>
</body>
</html>
)";

}  // namespace

std::string service_error_page(std::string_view url, std::string_view reason, std::chrono::seconds next_try) {
    return format_text(PAGE_TEMPLATE, static_cast<long long>(next_try.count()), xml_escape(reason), xml_escape(url));
}

std::chrono::seconds service_retry_delay(unsigned failed_tries) {
    auto delay = FIRST_RETRY_DELAY;
    for (unsigned i = 1; i < failed_tries && delay < LONGEST_RETRY_DELAY; ++i) delay *= 2;
    return std::min(delay, LONGEST_RETRY_DELAY);
}

}  // namespace quelm
