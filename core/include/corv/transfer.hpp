#pragma once
// The segmented road of a download: the controller that plans, resumes,
// starts segment workers on their own threads, saves progress and tunes the
// connection count, and the worker that fetches segments with ranged GETs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "corv/cancel.hpp"
#include "corv/download_options.hpp"
#include "corv/engine_error.hpp"
#include "corv/held_folder.hpp"
#include "corv/http_client.hpp"
#include "corv/part_file.hpp"
#include "corv/probe.hpp"
#include "corv/result.hpp"
#include "corv/resume_state.hpp"
#include "corv/segment_table.hpp"
#include "corv/throttle.hpp"

namespace corv {

// What every worker of one transfer needs; copies share the pointed-to parts.
struct WorkerContext {
  std::string url;
  std::shared_ptr<const HeaderMap> headers;
  std::chrono::nanoseconds retry_delay{std::chrono::seconds(1)};
  HttpClientHandle client;
  std::shared_ptr<const PartFile> file;
  Progress* progress = nullptr;  // outlives the transfer
  // Average bytes per second of one connection, written by the controller.
  std::shared_ptr<std::atomic<std::uint64_t>> average_speed;
  std::shared_ptr<Throttle> throttle;
  std::uint32_t max_retries = 5;
  // Identity of the planned file: a range answer from another version of it
  // (other total, other ETag or Last-Modified) is never written.
  std::uint64_t size = 0;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

// Size of one ranged request after the first: four seconds at the worker's
// own speed, within 512 KiB and 256 MiB.
std::uint64_t request_size_for(double own_speed);

// One connection: takes segments from the table and fetches them until no
// work is left or the token fires (success), or a request fails for good.
// An unfinished segment is always handed back.
VoidResult<EngineError> segment_worker(std::shared_ptr<SegmentTable> table, WorkerContext ctx, CancelToken token,
                                   SegmentPtr first = nullptr);

enum class TransferEnd { Completed, Cancelled };

struct TransferInputs {
  HttpClientHandle client;
  std::string url;
  std::shared_ptr<const HeaderMap> headers;
  const DownloadOptions* options = nullptr;
  CancelToken token;
  Progress* progress = nullptr;
  ProbeInfo probe;
  // The held destination folder, and the names of "{}.part" and
  // "{}.part.json" beneath it.
  const HeldFolder* folder = nullptr;
  std::string part_name;
  std::string state_name;
  std::uint64_t size = 0;
  // Receives the open, locked "{}.part", so the caller can keep the lock
  // through the finalisation.
  std::shared_ptr<const PartFile>* held_file = nullptr;
  // A connection slot the caller already holds (the probe's), handed to the
  // first connection so that no other download takes it in between; taken
  // from the budget when absent.
  std::optional<OptionalSlot>* first_slot = nullptr;
};

// The fresh plan: one segment when adaptive, else
// min(ceil(size / 256 KiB), max(1, connections)).
State plan_segments(const std::string& url, std::uint64_t size, const ProbeInfo& probe,
                    const DownloadOptions& options);

// Runs one segmented download to completion, cancellation or error. Blocks
// the calling thread; workers run on threads of their own.
Result<TransferEnd, EngineError> run_transfer(const TransferInputs& in);

}  // namespace corv
