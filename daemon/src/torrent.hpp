#pragma once
// The BitTorrent side of the service: magnet links, .torrent addresses and
// local .torrent files downloaded through one session per service run.
//
// Deliberately free of libtorrent and of any asio header: libtorrent drags in
// Boost.Asio, which must never meet standalone asio in one translation unit.
// Every call here is blocking; the item task runs start_torrent on its own
// thread and a pause reaches it through the CancelToken.
#include "corv/cancel.hpp"
#include "corv/config.hpp"
#include "corv/download_options.hpp"
#include "corv/http_client.hpp"
#include "corv/repeat_log.hpp"
#include "corv/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>


namespace corv {

class TorrentSession;  // the libtorrent session and its bookkeeping

// Timings of the bridge; tests shorten them.
struct TorrentTimings {
  std::chrono::milliseconds poll{250};         // progress of a downloading torrent
  std::chrono::milliseconds seed_poll{1'000};    // a seeding torrent's name
  std::chrono::milliseconds seed_stats{10'000};  // a seeding torrent's upload
  std::chrono::seconds seed_limit{86'400};     // longest seeding time
  // Between tries of a start, a placing of the data or a torrent that met
  // a passing shortage (the open-files limit reached), of the listening
  // sockets while one is missing, and how long they stay closed after an
  // accept failed for a shortage.
  std::chrono::milliseconds retry{2'000};
};

// The service's one session slot: empty until the first torrent start that
// manages to create the session, then that session until the service ends.
class TorrentSlot {
 public:
  explicit TorrentSlot(std::filesystem::path torrent_dir, TorrentTimings timings = {});
  ~TorrentSlot();
  TorrentSlot(const TorrentSlot&) = delete;
  TorrentSlot& operator=(const TorrentSlot&) = delete;

  const std::filesystem::path& torrent_dir() const { return torrent_dir_; }
  const TorrentTimings& timings() const { return timings_; }

  // The session, created with the settings' port and limits when the slot is
  // empty. Error: the text of the failed creation; the slot stays empty.
  Result<std::shared_ptr<TorrentSession>, std::string> obtain(const Config& settings);
  // Why a creation failed, and whether only for a passing shortage (the
  // open-files limit, memory) that a later try may not meet.
  struct Failure {
    std::string text;
    bool passing = false;
  };
  Result<std::shared_ptr<TorrentSession>, Failure> create(const Config& settings);
  // Null until a session was created.
  std::shared_ptr<TorrentSession> current() const;

  // True when the path is, holds or lies inside data that the session still
  // downloads or seeds. The organizer consults this so that it never moves
  // a file out from under a torrent.
  bool is_in_use(const std::filesystem::path& path) const;
  // Where the session's torrents keep their data (file or root folder each).
  std::vector<std::filesystem::path> paths_in_use() const;

  // The session's listening port; 0 without a session.
  std::uint16_t listen_port() const;
  // Torrents in the session at this moment (downloading, seeding, or
  // fetching metadata).
  std::size_t torrent_count() const;

  // Logs that a start waits out a passing shortage (the text says which):
  // one line per interval for all starts together, then the count.
  void log_wait(const std::string& text);

  // Runs a job on a thread of its own, which shutdown() waits for.
  void run_detached(std::function<void()> job);

  // Waits for the downloads of start_torrent_async (their tokens must have
  // been cancelled first), then ends the seeding watchers and the session.
  // The service calls this at shut-down; the destructor does it too.
  void shutdown();

 private:
  std::filesystem::path torrent_dir_;
  TorrentTimings timings_;
  mutable std::mutex mutex_;  // serialises creation and guards session_
  std::shared_ptr<TorrentSession> session_;
  std::mutex tasks_mutex_;
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Task> tasks_;
  // Starts that wait out a shortage log one line per interval together.
  RepeatLog waits_;
};

// Outcome of start_torrent: the final path when the download finished,
// nothing when the token was cancelled, else the item's error text.
using TorrentOutcome = Result<std::optional<std::filesystem::path>, std::string>;

// Everything of the item that the bridge needs.
struct TorrentRequest {
  std::string url;               // magnet link, .torrent address or local file
  std::filesystem::path dest_dir;
  std::uint64_t id = 0;          // for log lines
  Config settings;               // the item task's copy
  HttpClientHandle client;       // fetches .torrent addresses
  // Records the item's file name in the queue (update_item of the state).
  std::function<void(const std::string& name)> set_file_name;
  // Records the torrent's size on the item once the metadata tells it, so
  // that a paused, stopped or failed item still shows it.
  std::function<void(std::uint64_t total)> set_total;
  // Records on the item, completed by then, why its seeding was stopped
  // (its files moved or swapped, its folder opened to others). Called on
  // the seeding watcher's thread.
  std::function<void(const std::string& error)> seeding_stopped;
  // Shows on the item, while this start runs, why peers cannot reach it
  // (the BitTorrent port held by another program): once, and again only
  // when that changes; called with nothing once the cause is gone or the
  // start ends. Called on the session's own threads too.
  std::function<void(const std::optional<std::string>& notice)> set_notice;
};

// Downloads one torrent item to its end. The data goes into a file or folder
// that this start creates under a free name, or that the item created at an
// earlier start (recorded under `id`), never into anything else; the item's
// file name is set to that name. That file or folder is held by its identity
// and the session reads and writes only the files the item made beneath it; the
// torrent stops as soon as one of them is no longer there under its name,
// and, at every poll, downloading or seeding, when the root's name no
// longer leads to it. Blocking: the item
// task calls it on its own thread (never an I/O thread of the runtime). May
// leave a seeding watcher behind in the slot's session.
TorrentOutcome start_torrent(const TorrentRequest& request, TorrentSlot& slot,
                             const CancelToken& token, Progress& progress);

// Takes what the removed item `id` still has in the session out of it (its
// download, its seeding; a torrent that another item still follows stays
// for that one) and returns once no peer can get a piece of it any more;
// then forgets what the item created, so that nothing is taken for its data
// later. The files stay.
void stop_torrent_item(TorrentSlot& slot, std::uint64_t id);

// The same on a thread of the slot's own, so that a download of hours does
// not hold a thread of the runtime's blocking pool. `done` gets the outcome
// on that thread: it should only hand it over (post it to the runtime).
void start_torrent_async(TorrentRequest request, TorrentSlot& slot, CancelToken token,
                         std::shared_ptr<Progress> progress,
                         std::function<void(TorrentOutcome)> done);

// The source of a torrent: the bytes of a local .torrent file, or a text that
// is an address (magnet link or http(s) URL of a .torrent file).
struct TorrentBytes {
  std::string bytes;
};
struct TorrentAddress {
  std::string text;
};
using TorrentSource = std::variant<TorrentBytes, TorrentAddress>;

// Largest .torrent file read from disk or fetched over HTTP.
inline constexpr std::uint64_t kMaxTorrentFileSize = 32ull * 1024 * 1024;

// Trims the text; an existing regular file (symbolic links followed) is read
// whole, anything else is an address (a magnet link's scheme in lower case,
// however it was written). Error: "Não foi possível ler o arquivo
// .torrent: {}". A file above kMaxTorrentFileSize is refused as too large.
Result<TorrentSource, std::string> read_torrent_file(std::string_view url);

// Display name from the metadata's raw name bytes: decoded (a UTF-8 or UTF-16
// byte-order mark selects the encoding; bad bytes become U+FFFD), then made
// safe as one file name; "torrent" when absent or empty.
std::string torrent_name(const std::optional<std::string>& name_bytes);

// KiB/s limit as bytes per second in 32 bits: 0 stays 0 (no limit), and
// 4194304 KiB/s or more gives 4294967295.
std::uint32_t rate_limit_bytes(std::uint64_t kib);
// The same rate as libtorrent's int setting holds it (at most INT_MAX).
int rate_limit_setting(std::uint32_t bytes_per_second);
// seed_ratio x total as a byte count: toward zero, NaN and negatives give 0,
// anything at or above 2^64 gives 18446744073709551615.
std::uint64_t upload_target(double seed_ratio, std::uint64_t total);

// The five public UDP trackers put into every added torrent.
std::vector<std::string> default_trackers();

// Test hook: with CORV_TORRENT_TEST=1 in the environment the session does no
// DHT, local discovery, UPnP or NAT-PMP, allows several connections per IP,
// retries a failed peer within a second and uses the trackers of CORV_TORRENT_TEST_TRACKERS (space-separated;
// none when unset) instead of the public ones.
bool torrent_test_mode();

}  // namespace corv
