// corv-fetch-driver URL DIR CONNECTIONS RATE: one download through the engine,
// for tests that kill a process in the middle of one. RATE is bytes per
// second (0: unlimited). Prints the final path; "Erro: {}" and status 1 on
// failure.
#include <charconv>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "corv/download.hpp"

namespace {
std::uint64_t number(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fmt::print(stderr, "usage: corv-fetch-driver URL DIR CONNECTIONS RATE\n");
    return 2;
  }
  auto client = corv::build_client(corv::ClientOptions{});
  if (!client) {
    fmt::print(stderr, "Erro: {}\n", corv::engine_error_text(client.error()));
    return 1;
  }
  corv::DownloadOptions options;
  options.adaptive = false;
  options.connections = number(argv[3]);
  options.retry_delay = std::chrono::milliseconds(10);
  if (const std::uint64_t rate = number(argv[4]); rate > 0) options.throttle = std::make_shared<corv::Throttle>(rate);
  corv::Progress progress;
  auto result = corv::download(*client, argv[1], argv[2], options, corv::CancelToken(), progress);
  if (!result) {
    fmt::print(stderr, "Erro: {}\n", corv::engine_error_text(result.error()));
    return 1;
  }
  if (*result) fmt::print("{}\n", (*result)->string());
  return 0;
}
