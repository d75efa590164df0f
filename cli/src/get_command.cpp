#include "get_command.hpp"

#include "ctrl_c.hpp"
#include "progress_printer.hpp"

#include "corv/download.hpp"
#include "corv/download_folder.hpp"
#include "corv/engine_error.hpp"
#include "corv/http_client.hpp"
#include "corv/shortage.hpp"

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace corv {

namespace {

// Descriptors the command keeps for itself: standard streams, the data
// file, its record, the folder, name look-ups.
constexpr long kOwnDescriptors = 32;
// One connection's socket and the wake-up pair of the handle that drives it.
constexpr long kDescriptorsPerConnection = 3;

// However many connections are asked for, no more than the open-files
// limit has room for: a download at the limit would fail for want of a
// descriptor instead of going on with fewer connections.
std::shared_ptr<ConnectionBudget> connections_within_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return nullptr;
  const long limit = static_cast<long>(std::min<rlim_t>(rl.rlim_cur, 1 << 20));
  return ConnectionBudget::make(static_cast<std::size_t>(
      std::max(1L, (limit - kOwnDescriptors) / kDescriptorsPerConnection)));
}

}  // namespace

int run_get(const cmd::Get& get) {
  DownloadOptions options;
  if (get.referer) options.headers.emplace_back("Referer", *get.referer);
  if (get.user_agent) options.headers.emplace_back("User-Agent", *get.user_agent);
  options.file_name = get.name;
  options.expected_sha256 = get.sha256;
  options.retry_delay = std::chrono::seconds(1);
  options.connections = static_cast<std::size_t>(get.connections);  // 0 and >32 pass as typed
  options.max_retries = get.retries;
  options.adaptive = true;
  options.connection_budget = connections_within_limit();
  // The folder is walked from "/" beneath handles: a link of another user's
  // on the way is refused, and every name is then used beneath the folder.
  options.open_folder = open_download_folder;

  CancelToken token;
  // Before any other thread exists, so that all of them inherit the mask.
  watch_ctrl_c(token);
  Progress progress;
  ProgressPrinter printer(progress);

  ClientOptions client_options;
  client_options.connect_timeout = std::chrono::seconds(15);
  client_options.read_timeout = std::chrono::seconds(30);
  auto client = build_client(client_options);
  if (!client) {
    printer.stop();
    fmt::print(stderr, "\nErro: {}\n", engine_error_text(client.error()));
    return 1;
  }

  auto result = download(*client, get.url, std::filesystem::path(get.output), options, token, progress);
  // A shortage of the system is waited out, not reported: the download
  // goes on from its record once descriptors or memory come free.
  while (!result && is_shortage(result.error())) {
    if (!wait_out_shortage(result.error(), token)) {
      result = std::optional<std::filesystem::path>();
      break;
    }
    result = download(*client, get.url, std::filesystem::path(get.output), options, token, progress);
  }
  // No progress line may follow the outcome line.
  printer.stop();
  if (!result) {
    fmt::print(stderr, "\nErro: {}\n", engine_error_text(result.error()));
    return 1;
  }
  if (!result->has_value()) {
    fmt::print(stderr, "\nPausado. Rode o mesmo comando para retomar.\n");
    return 0;
  }
  fmt::print(stdout, "\nConcluído: {}\n", std::filesystem::path(**result).string());
  return 0;
}

}  // namespace corv
