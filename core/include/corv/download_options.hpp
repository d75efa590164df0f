#pragma once
// What a caller hands to the engine's download, the counters through which a
// running download reports progress, and the cancellable wait of back-offs.
#include "corv/cancel.hpp"
#include "corv/connection_budget.hpp"
#include "corv/held_folder.hpp"
#include "corv/throttle.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corv {

struct DownloadOptions {
  // Extra request headers of the item, in order, sent with every request.
  std::vector<std::pair<std::string, std::string>> headers;
  // Wished file name (else the server's); made safe with sanitize_file_name
  // before use. Its work files may go under the next free name
  // (choose_work_name), and the finished file is named after them; when that
  // name is taken by then, it takes the wished name's next free one.
  std::optional<std::string> file_name;
  // The work name, chosen by the caller, who keeps other downloads off it:
  // used as it stands, no other is looked for.
  std::optional<std::string> work_name;
  // Hexadecimal SHA-256 the finished file must have.
  std::optional<std::string> expected_sha256;
  // Base of the exponential back-off.
  std::chrono::nanoseconds retry_delay = std::chrono::seconds(1);
  // Connection limit of the segmented transfer.
  std::size_t connections = 8;
  std::shared_ptr<Throttle> throttle;
  // Shared by every download of the caller: each connection (the probe's,
  // the single stream's, each segment worker's) holds a slot of it while
  // open. Absent: no bound.
  std::shared_ptr<ConnectionBudget> connection_budget;
  // Single stream: all retries together; segment worker: consecutive
  // failures without progress of one segment.
  std::uint32_t max_retries = 5;
  // Start with one connection and let the tuner add more.
  bool adaptive = true;
  // Opens (making it when missing) the destination folder once per call,
  // under the caller's rules; absent: open_folder_plainly.
  FolderOpener open_folder;
};

// Shared between a running download and its owner; each counter is read on
// its own, so no ordering between them matters.
struct Progress {
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> peers{0};
  std::atomic<std::uint64_t> uploaded{0};
};

// Waits for `delay`: true when it elapsed, false when the token was
// cancelled first. A zero delay returns true at once, even on a cancelled
// token; when both are ready at the same check either answer may come.
bool sleep_or_cancel(std::chrono::nanoseconds delay, const CancelToken& token);
bool sleep_until_or_cancel(std::chrono::steady_clock::time_point deadline, const CancelToken& token);

// The back-off before retry number attempt+1: retry_delay × 2^attempt
// (the factor is 4,294,967,295 from attempt 32 on), at most 30 s; a product
// that overflows counts as more than 30 s.
std::chrono::nanoseconds backoff_delay(std::chrono::nanoseconds retry_delay, std::uint32_t attempt);

}  // namespace corv
