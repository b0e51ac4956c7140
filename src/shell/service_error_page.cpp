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
  button { align-self: flex-start; font: inherit; font-size: 14px; padding: 8px 16px; border: 0;
           border-radius: 6px; background: #fafafa; color: #09090b; cursor: pointer; }
  button:focus-visible { outline: 2px solid #a1a1aa; outline-offset: 2px; }
  .detail { color: #a1a1aa; font-size: 13px; word-break: break-all; }
</style>
</head>
<body>
<main id="quelm-service-error" data-failure="{}" data-url="{}">
  <h1>{}</h1>
  <p>{}</p>
  <p id="quelm-retry-countdown"><span id="quelm-retry-seconds">{}</span>초 후에 다시 시도</p>
  <button id="quelm-retry-now" type="button" autofocus>지금 다시 시도</button>
  <p class="detail">{}</p>
  <p class="detail">{}</p>
</main>
)";

// Counts down to the client's own next try, and tries at once on the button
// or the usual reload keys; the page stands under the failed URL, so the try
// is a load of that URL.
constexpr std::string_view PAGE_SCRIPT = R"(<script>
(() => {
  const page = document.getElementById('quelm-service-error');
  const seconds = document.getElementById('quelm-retry-seconds');
  let left = Number(seconds.textContent);
  const retry = () => location.replace(page.dataset.url);
  const timer = setInterval(() => {
    left = Math.max(0, left - 1);
    seconds.textContent = String(left);
    if (left === 0) clearInterval(timer);
  }, 1000);
  document.getElementById('quelm-retry-now').addEventListener('click', retry);
  addEventListener('keydown', (event) => {
    if (event.key === 'F5' || ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'r')) {
      event.preventDefault();
      retry();
    }
  });
})();
</script>
</body>
</html>
)";

struct FailureWords {
    std::string_view name;
    std::string_view heading;
    std::string_view advice;
};

constexpr FailureWords NETWORK_WORDS{
    "network",
    "서비스에 연결할 수 없습니다",
    "네트워크 연결을 확인해 주세요. 네트워크가 다시 연결되면 바로 다시 시도합니다.",
};
constexpr FailureWords CERTIFICATE_WORDS{
    "certificate",
    "서버의 보안 인증서를 신뢰할 수 없습니다",
    "서버가 보낸 인증서를 확인할 수 없어 연결하지 않았습니다. 컴퓨터의 날짜와 시간이 맞는지, 공용 와이파이의 "
    "로그인 페이지나 보안 프로그램이 연결을 가로채고 있지 않은지 확인해 주세요.",
};

}  // namespace

std::string service_error_page(std::string_view url, std::string_view reason, std::chrono::seconds next_try,
                               ServiceFailure failure) {
    const FailureWords& words = failure == ServiceFailure::Certificate ? CERTIFICATE_WORDS : NETWORK_WORDS;
    std::string escaped_url = xml_escape(url);
    return format_text(PAGE_TEMPLATE, words.name, escaped_url, words.heading, words.advice,
                       static_cast<long long>(next_try.count()), xml_escape(reason), escaped_url) +
           std::string(PAGE_SCRIPT);
}

std::chrono::seconds service_retry_delay(unsigned failed_tries) {
    auto delay = FIRST_RETRY_DELAY;
    for (unsigned i = 1; i < failed_tries && delay < LONGEST_RETRY_DELAY; ++i) delay *= 2;
    return std::min(delay, LONGEST_RETRY_DELAY);
}

}  // namespace quelm
