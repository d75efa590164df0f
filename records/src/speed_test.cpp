// The timed speed test. Four transfers run on one libcurl multi handle in the
// calling thread: the test is a single 6-second blocking step, so an event
// loop of its own would add nothing.
#include "corv/autotune.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace corv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view default_user_agent = "Corvane/0.1.0";
constexpr std::string_view connection_closed_text = "A conexão foi encerrada antes do fim do arquivo";

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* easy = nullptr;
  Clock::time_point deadline;
  std::uint64_t bytes = 0;
  bool responded = false;  // the response head is complete: the budget now applies
  bool active = false;
};

// Body chunks count only while the shared budget lasts; returning less than
// was given ends the transfer.
size_t on_body(char*, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (Clock::now() >= t->deadline) return 0;
  t->bytes += size * nmemb;
  return size * nmemb;
}

// The blank line closes a response head. A head completed after the budget
// has run out counts nothing, so the transfer ends there.
size_t on_header(char*, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  if (n <= 2) {
    t->responded = true;
    if (Clock::now() >= t->deadline) return 0;
  }
  return n;
}

std::optional<std::string> check_url(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::string("out of memory");
  std::optional<std::string> problem;
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    problem = curl_url_strerror(rc);
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    if (scheme == nullptr || (std::string_view(scheme) != "http" && std::string_view(scheme) != "https")) {
      problem = fmt::format("esquema não suportado: {}", scheme != nullptr ? scheme : "");
    } else if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr || *host == '\0') {
      problem = std::string("empty host");
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return problem;
}

}  // namespace

Result<double, std::string> measure_speed(const SpeedTestClient& client, std::string_view base_url,
                                          std::chrono::milliseconds budget) {
  curl_init_once();
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + std::string(speed_test_path);
  if (auto problem = check_url(url)) return fail(fmt::format("URL inválida: {}", *problem));

  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return fail(std::string(connection_closed_text));
  curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
  const std::string user_agent = client.user_agent.value_or(std::string(default_user_agent));

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + budget;
  std::array<Transfer, speed_test_requests> transfers{};
  int running = 0;
  for (Transfer& t : transfers) {
    t.deadline = deadline;
    t.easy = curl_easy_init();
    if (t.easy == nullptr) continue;
    curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(t.easy, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count() * 1000));
    // The read time-out: a transfer that receives nothing for that long ends.
    curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(client.read_timeout.count()));
    if (client.proxy) curl_easy_setopt(t.easy, CURLOPT_PROXY, client.proxy->c_str());
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
    if (curl_multi_add_handle(multi, t.easy) == CURLM_OK) t.active = true;
  }

  auto finish = [&](Transfer& t) {
    if (!t.active) return;
    curl_multi_remove_handle(multi, t.easy);
    t.active = false;
  };

  for (;;) {
    if (client.stop.stop_requested()) {
      for (Transfer& t : transfers) finish(t);
      break;
    }
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (Transfer& t : transfers) {
        if (t.easy == msg->easy_handle) finish(t);
      }
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      // Reading stops at the budget; a transfer still waiting for its head
      // goes on until the head or its own time-outs end it.
      for (Transfer& t : transfers) {
        if (t.responded) finish(t);
      }
    }
    if (std::none_of(transfers.begin(), transfers.end(), [](const Transfer& t) { return t.active; })) break;
    int wait_ms = 100;
    if (now < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      wait_ms = static_cast<int>(std::min<long long>(left, 100));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }

  std::uint64_t total = 0;
  for (Transfer& t : transfers) {
    total += t.bytes;
    if (t.easy != nullptr) curl_easy_cleanup(t.easy);
  }
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);

  if (total == 0) return fail(std::string(connection_closed_text));
  const double elapsed = std::max(std::chrono::duration<double>(Clock::now() - start).count(), 0.001);
  return static_cast<double>(total) / elapsed * 8.0 / 1'000'000.0;
}

}  // namespace corv
