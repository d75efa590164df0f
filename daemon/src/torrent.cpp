// The torrent bridge: the service's one libtorrent session, the download of
// one torrent item, and the seeding watchers. libtorrent (Boost.Asio) is
// included only here and in the session's disk I/O (torrent_disk.cpp); no
// standalone asio header may be added to either.
#include "torrent.hpp"

#include "corv/engine_error.hpp"
#include "corv/finalize.hpp"
#include "corv/logging.hpp"
#include "corv/make_folders.hpp"
#include "corv/os_error.hpp"
#include "corv/probe.hpp"
#include "corv/repeat_limiter.hpp"
#include "corv/repeat_log.hpp"
#include "open_files.hpp"
#include "torrent_fetch.hpp"
#include "torrent_disk.hpp"
#include "torrent_paths.hpp"
#include "torrent_root.hpp"
#include "url_host.hpp"

#include <fmt/format.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <condition_variable>
#include <cstdlib>
#include <list>
#include <map>
#include <set>
#include <thread>

namespace corv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One key per torrent: the v1 hash, or the truncated v2 one for v2-only
// torrents (what libtorrent's find_torrent takes).
lt::sha1_hash key_of(const lt::info_hash_t& ih) { return ih.has_v1() ? ih.v1 : ih.get_best(); }

std::string fs_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

// What waits out a passing failure (a start, a root to place, a torrent the
// engine stopped) logs one line per interval, whichever item meets it.
RepeatLog::Sink daemon_warnings() {
  return [](const std::string& line) { log_target(kTargetDaemon)->warn("{}", line); };
}
void note_wait(RepeatLog& waits, const std::string& text) {
  waits.note(text, [&] { return fmt::format("BitTorrent: {} (nova tentativa em breve)", text); });
}

std::string started_text(const std::exception& e) {
  return fmt::format("Não foi possível iniciar o BitTorrent: {}", e.what());
}

// Never born writable by group or others, whatever the umask: such a folder
// would be refused by the checks that guard every start.
bool create_folder(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  if (const int e = make_folders(dir, kSharedFolderMode); e != 0) ec.assign(e, std::generic_category());
  return !ec;
}

// What the metadata step hands to the download step.
struct Metadata {
  std::shared_ptr<lt::torrent_info> info;
  std::optional<std::string> name_bytes;
  std::vector<std::string> trackers;      // a magnet's own trackers
  std::vector<lt::tcp::endpoint> peers;   // a magnet's x.pe peers
};

std::optional<std::string> raw_name(const lt::torrent_info& ti) {
  const auto section = ti.info_section();
  lt::error_code ec;
  const lt::bdecode_node info = lt::bdecode(section, ec);
  if (ec || info.type() != lt::bdecode_node::dict_t) return std::nullopt;
  const lt::bdecode_node name = info.dict_find_string("name");
  if (!name) return std::nullopt;
  return std::string(name.string_value());
}

std::uint64_t content_size(const lt::file_storage& files) {
  std::uint64_t sum = 0;
  for (const lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i)) continue;  // padding is not part of the content
    sum += static_cast<std::uint64_t>(files.file_size(i));
  }
  return sum;
}

// `root` followed by the parts of `rest`, each cleaned as a file name.
std::string placed_path(std::string root, std::string_view rest) {
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    root += '/';
    root += sanitize_file_name(rest.substr(0, slash));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  return root;
}

// What the session writes, as paths below its save path, under `root`
// (the name the files were placed under). Padding files are never written
// to disk. libtorrent gives a link's target under the torrent's own name
// whatever the files were renamed to: it is judged and made under `root`,
// its names cleaned as the files' own are.
std::vector<TorrentFilePath> layout_of(const lt::file_storage& files, const std::string& root) {
  std::vector<TorrentFilePath> out;
  const std::string own = files.name() + '/';
  for (const lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i)) continue;
    TorrentFilePath f{files.file_path(i), std::nullopt};
    if (files.file_flags(i) & lt::file_storage::flag_symlink) {
      std::string target = files.symlink(i);
      if (target == files.name()) {
        target = root;
      } else if (target.compare(0, own.size(), own) == 0) {
        target = placed_path(root, std::string_view(target).substr(own.size()));
      }
      f.link_target = std::move(target);
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::string hex_of(const lt::sha1_hash& key) {
  std::string out;
  for (const char c : key) fmt::format_to(std::back_inserter(out), "{:02x}", static_cast<unsigned char>(c));
  return out;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return (a / "x").lexically_normal() == (b / "x").lexically_normal();
}

// The one file that is not padding, for a torrent without a file list. A
// v2 torrent of one file lists a tail pad beside it ("film.mkv/.pad/N"),
// which is never a file of its own.
std::optional<lt::file_index_t> single_file(const lt::file_storage& files) {
  std::optional<lt::file_index_t> found;
  for (const lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i)) continue;
    if (found || files.file_path(i).find('/') != std::string::npos) return std::nullopt;
    found = i;
  }
  return found;
}

bool is_single_file(const lt::file_storage& files) { return single_file(files).has_value(); }

// The files land at dest/name (one file) or under dest/name/ (a list), name
// being our display name rather than libtorrent's own cleaning of it. Every
// name inside gets the display name's rule on top of libtorrent's cleaning:
// no bidi controls, and "_" after a name that ends like a download's work
// file, which a later download into that folder would take for its own.
void place_under(lt::torrent_info& ti, const std::string& display) {
  const lt::file_storage& files = ti.files();
  if (const auto one = single_file(files)) {
    if (files.file_path(*one) != display) ti.rename_file(*one, display);
    return;
  }
  for (const lt::file_index_t i : files.file_range()) {
    const std::string path = files.file_path(i);
    const auto first = path.find('/');
    const std::string wanted = placed_path(
        display, first == std::string::npos ? std::string_view() : std::string_view(path).substr(first + 1));
    if (wanted != path) ti.rename_file(i, wanted);
  }
}

// What stays the same when the engine reports the same failure again: the
// alert's type, the operation and the error, and the torrent it concerns;
// never the address, port or file name the text may vary by. Nothing for
// alerts that are not logged.
std::optional<std::string> logged_kind(const lt::alert* a) {
  const auto error_of = [](const lt::error_code& ec) { return fmt::format("{}:{}", ec.category().name(), ec.value()); };
  if (const auto* l = lt::alert_cast<lt::listen_failed_alert>(a)) {
    return fmt::format("{}/{}/{}/{}", a->what(), lt::operation_name(l->op), static_cast<int>(l->socket_type),
                       error_of(l->error));
  }
  if (const auto* t = lt::alert_cast<lt::torrent_error_alert>(a)) {
    return fmt::format("{}/{}/{}", a->what(), hex_of(key_of(t->handle.info_hashes())), error_of(t->error));
  }
  if (const auto* f = lt::alert_cast<lt::file_error_alert>(a)) {
    return fmt::format("{}/{}/{}/{}", a->what(), hex_of(key_of(f->handle.info_hashes())), lt::operation_name(f->op),
                       error_of(f->error));
  }
  return std::nullopt;
}

// What the session listens with, as the settings gave it.
struct ListenSettings {
  std::string interfaces;  // libtorrent's listen_interfaces
  std::uint16_t port = 0;  // 0: the system's choice
  int connections_limit = 0;
};

// The session's listening sockets. libtorrent tries to open them only once,
// and without a listening socket its torrents announce themselves to no
// tracker and wait for peers that never come. So they are opened again
// every interval for as long as one is missing for a passing cause: none
// open at all, a fixed port that another program holds (never another port
// in its place), or a passing shortage (the open-files limit reached).
// Once a socket opens after such a try, every torrent announces itself
// again at once.
//
// An accept that fails for a shortage is retried by libtorrent at once, a
// loop that takes a whole core for as long as the table stays full (and it
// lowers the session's connection limit for good each time). The listening
// sockets are closed instead, and opened again, with the limit as it was,
// after the interval. Runs on the alert thread alone.
class ListenRetry {
 public:
  explicit ListenRetry(ListenSettings settings) : settings_(std::move(settings)) {}

  void note(const lt::alert* a, lt::session& session, std::chrono::milliseconds interval) {
    if (const auto* f = lt::alert_cast<lt::listen_failed_alert>(a)) {
      if (f->op == lt::operation_t::sock_accept) {
        if (is_shortage(f->error) && !closed_until_) close_for(session, interval);
        return;
      }
      const bool taken = taken_code(f->error);
      if (taken) taken_.insert(key_of(f->socket_type, f->address));
      passing_ = passing_ || taken || is_shortage(f->error);
      if (!due_) due_ = Clock::now() + interval;
    } else if (const auto* l = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
      taken_.erase(key_of(l->socket_type, l->address));
      if (retried_) reannounce_ = true;
    }
  }

  void retry_when_due(lt::session& session, std::chrono::milliseconds interval) {
    try {
      if (reannounce_) {
        reannounce_ = false;
        retried_ = false;
        for (const auto& h : session.get_torrents()) h.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
      }
      if (closed_until_) {
        if (Clock::now() < *closed_until_) return;
        // Not announced anew: while the table stays full and peers knock,
        // this comes round every interval, and the trackers knew the port.
        closed_until_.reset();
        lt::settings_pack pack;
        pack.set_str(lt::settings_pack::listen_interfaces, settings_.interfaces);
        pack.set_int(lt::settings_pack::connections_limit, settings_.connections_limit);
        session.apply_settings(std::move(pack));
        return;
      }
      if (!due_ || Clock::now() < *due_) return;
      if (session.is_listening() && !passing_) {
        due_.reset();
        return;
      }
      passing_ = false;
      retried_ = true;
      due_ = Clock::now() + interval;
      session.reopen_network_sockets();
    } catch (const std::exception&) {
      // the session is going away
    }
  }

  // Why peers cannot reach the session, for the items to show; nothing
  // while every socket is open.
  std::optional<std::string> problem() const {
    if (taken_.empty() || settings_.port == 0) return std::nullopt;
    return fmt::format(
        "A porta {} do BitTorrent está em uso por outro programa; o serviço volta a tentar abri-la até que fique livre.",
        settings_.port);
  }

 private:
  static bool taken_code(const lt::error_code& ec) {
    const auto& c = ec.category();
    return (c == lt::system_category() || c == lt::generic_category()) && ec.value() == EADDRINUSE;
  }
  static std::string key_of(lt::socket_type_t type, const lt::address& address) {
    return fmt::format("{}/{}", static_cast<int>(type), address.to_string());
  }

  void close_for(lt::session& session, std::chrono::milliseconds interval) {
    closed_until_ = Clock::now() + interval;
    due_.reset();
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "");
    try {
      session.apply_settings(std::move(pack));
    } catch (const std::exception&) {
    }
  }

  ListenSettings settings_;
  std::optional<Clock::time_point> due_;  // the next try, while one is wanted
  std::optional<Clock::time_point> closed_until_;  // closed for a failed accept
  std::set<std::string> taken_;  // sockets whose port another program holds
  bool passing_ = false;     // a socket failed for a passing cause
  bool retried_ = false;     // a try was made since the last reannounce
  bool reannounce_ = false;  // a socket opened after a try
};

// pop_alerts frees the alerts handed out the time before, and with them
// the last reference some of them held to a torrent that is gone. The
// library is not built with ThreadSanitizer, so such a free looks unordered
// with our own earlier release of a handle to that torrent; scripts/
// tsan.supp excuses what happens beneath take_session_alerts, which does
// nothing but call the library. It takes two frames because the sanitizer
// names a function only where it calls another instrumented one.
[[gnu::noinline]] void pop_session_alerts(lt::session& session, std::vector<lt::alert*>& out) {
  session.pop_alerts(&out);
}
[[gnu::noinline]] void take_session_alerts(lt::session& session, std::vector<lt::alert*>& out) {
  pop_session_alerts(session, out);
}

}  // namespace

// ---------------------------------------------------------------------------

class TorrentSession {
 public:
  enum class Role { Metadata, Download, Seeding };

  // One torrent of the session as the bridge knows it.
  struct Entry {
    lt::torrent_handle handle;
    Role role = Role::Metadata;
    std::shared_ptr<const lt::torrent_info> info;  // known metadata
    int meta_users = 0;      // items waiting for this magnet's metadata
    int download_users = 0;  // items whose progress loop follows it
    fs::path save_path;      // the destination folder of its data
    // The file or root folder of its data, held for as long as the session
    // may read it.
    std::shared_ptr<HeldRoot> held;
    // The items it downloads or seeds for, each with where a stop of the
    // seeding is reported: removing the last one takes it out.
    std::map<std::uint64_t, std::function<void(const std::string&)>> owners;
    std::shared_ptr<std::stop_source> watcher;  // while seeding
    std::uint64_t serial = 0;  // tells a re-added torrent from the one before
  };

  TorrentSession(lt::session_params params, std::shared_ptr<TorrentRoots> roots, fs::path dir,
                 TorrentTimings timings, ListenSettings listen)
      : dir_(std::move(dir)),
        timings_(timings),
        roots_(std::move(roots)),
        session_(std::move(params)) {
    alerts_ = std::jthread([this, listen = std::move(listen)](std::stop_token stop) mutable {
      pump_alerts(stop, std::move(listen));
    });
  }

  ~TorrentSession() { shutdown(); }

  void shutdown() {
    std::list<Watcher> watchers;
    {
      std::lock_guard lock(mutex_);
      if (down_) return;
      down_ = true;
      watchers.swap(watchers_);
    }
    for (auto& w : watchers) w.thread.request_stop();
    changed_.notify_all();
    watchers.clear();  // joins
    alerts_.request_stop();
    if (alerts_.joinable()) alerts_.join();
  }

  lt::session& session() { return session_; }
  const fs::path& dir() const { return dir_; }
  const TorrentTimings& timings() const { return timings_; }

  std::uint16_t listen_port() { return session_.listen_port(); }

  std::size_t torrent_count() { return session_.get_torrents().size(); }

  std::vector<fs::path> paths_in_use() {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> out;
    for (const auto& [k, e] : entries_) {
      if (e.role != Role::Metadata && e.held) out.push_back(e.held->path());
    }
    return out;
  }

  TorrentOutcome run(const TorrentRequest& req, const CancelToken& token, Progress& progress);

  // Takes the torrents that the item `id` downloads or seeds out of the
  // session, unless another item still has them, and waits until they are.
  void stop_item(std::uint64_t id);

 private:
  using Lock = std::unique_lock<std::mutex>;

  // Each running item is told why peers cannot reach the session, once,
  // and told again when that changes; `tell` is called with nothing once
  // the cause is gone. The returned guard ends the telling and takes back
  // what it told.
  using Tell = std::function<void(const std::optional<std::string>&)>;
  std::shared_ptr<void> tell_listen_problem(Tell tell) {
    if (!tell) return nullptr;
    std::lock_guard lock(listeners_mutex_);
    const std::uint64_t id = ++listener_serial_;
    if (listen_problem_) tell(listen_problem_);
    listeners_[id] = std::move(tell);
    return std::shared_ptr<void>(nullptr, [this, id](void*) {
      std::lock_guard lock(listeners_mutex_);
      const auto it = listeners_.find(id);
      if (it == listeners_.end()) return;
      if (listen_problem_) it->second(std::nullopt);
      listeners_.erase(it);
    });
  }

  // After a shortage made libtorrent stop the torrent with its error.
  static void resume_after_shortage(const lt::torrent_handle& handle) {
    try {
      // Resumed first: clearing the error then starts the check of the data
      // again where the error met it.
      handle.resume();
      handle.clear_error();
    } catch (const std::exception&) {
      // the torrent is gone; the next poll says so
    }
  }

  void pump_alerts(std::stop_token stop, ListenSettings settings) {
    // The engine meets some failures again at once for as long as their
    // cause lasts (an accept on a full descriptor table is retried at once,
    // each try an alert): one line per kind, then one per interval.
    RepeatLimiter repeats;
    const auto log = log_target(kTargetDaemon);
    std::vector<lt::alert*> alerts;
    ListenRetry listen(std::move(settings));
    while (!stop.stop_requested()) {
      session_.wait_for_alert(std::chrono::milliseconds(200));
      take_session_alerts(session_, alerts);
      for (const lt::alert* a : alerts) {
        listen.note(a, session_, timings_.retry);
        const auto kind = logged_kind(a);
        if (!kind) continue;
        if (auto line = repeats.note(*kind, [a] { return "BitTorrent: " + a->message(); })) log->warn("{}", *line);
      }
      for (const auto& line : repeats.due()) log->warn("{}", line);
      listen.retry_when_due(session_, timings_.retry);
      if (auto problem = listen.problem(); problem != listen_problem_) {
        std::lock_guard lock(listeners_mutex_);
        listen_problem_ = std::move(problem);
        for (const auto& [id, tell] : listeners_) tell(listen_problem_);
      }
      if (!alerts.empty()) {
        { std::lock_guard lock(mutex_); ++generation_; }
        changed_.notify_all();
      }
    }
  }

  // Waits for an alert, the delay or the token, whichever comes first.
  // False when the token was cancelled.
  bool wait(Lock& lock, std::chrono::milliseconds delay, const CancelToken& token, bool on_alert) {
    const auto seen = generation_;
    changed_.wait_for(lock, token.stop_token(), delay, [&] { return on_alert && generation_ != seen; });
    return !token.cancelled();
  }

  // Removes the torrent of this key from the session (files kept) and waits
  // until libtorrent no longer knows it, so that a new add is not merged
  // into the dying one.
  void remove_and_wait(Lock& lock, const lt::sha1_hash& key) {
    auto it = entries_.find(key);
    // The root stays handed over to the disk I/O until libtorrent lets go.
    std::shared_ptr<HeldRoot> held;
    lt::info_hash_t hashes;
    if (it != entries_.end()) {
      if (it->second.watcher) it->second.watcher->request_stop();
      held = std::move(it->second.held);
      if (it->second.info) hashes = it->second.info->info_hashes();
      entries_.erase(it);
    }
    lock.unlock();
    remove_from_session(key);
    if (held) roots_->take_back(hashes, *held);
    held.reset();
    lock.lock();
    changed_.notify_all();
  }

  // Removes the torrent of this key from the session (files kept), without
  // the lock, and waits until libtorrent no longer knows it.
  void remove_from_session(const lt::sha1_hash& key) {
    try {
      lt::torrent_handle h = session_.find_torrent(key);
      if (h.is_valid()) {
        session_.remove_torrent(h);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (session_.find_torrent(key).is_valid() && Clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    } catch (const std::exception&) {
      // removal failures are ignored
    }
  }

  void remove_quietly(const lt::torrent_handle& h) {
    try {
      if (h.is_valid()) session_.remove_torrent(h);
    } catch (const std::exception&) {
    }
  }

  std::variant<Metadata, std::string, std::monostate> metadata(const TorrentSource& source,
                                                               const TorrentRequest& req,
                                                               const CancelToken& token);
  std::variant<Metadata, std::string, std::monostate> magnet_metadata(const std::string& uri,
                                                                      const CancelToken& token);
  std::variant<Metadata, std::string> parse_bytes(const std::string& bytes);

  void start_watcher(const lt::sha1_hash& key, Entry& entry, std::uint64_t target);

  // The file or folder placed for the item's data; `reserved` when this
  // start made it under a fresh name.
  struct Placed {
    std::shared_ptr<HeldRoot> root;
    bool reserved = false;
  };
  // Picks, checks and holds the file or folder that holds the item's data,
  // renames the torrent's root to it and records it as the item's. Blocking
  // file work, without the lock. The failure says whether it was only a
  // passing shortage.
  Result<Placed, TorrentSlot::Failure> place_root(const TorrentRequest& req, const std::string& key_hex,
                                                  const std::string& display, bool single,
                                                  std::shared_ptr<HeldRoot> seeding_root, lt::torrent_info& ti);
  fs::path claims_dir() const { return claims_folder(dir_); }

  fs::path dir_;
  TorrentTimings timings_;
  // Which root each torrent for download reads and writes; shared with
  // the session's disk I/O.
  std::shared_ptr<TorrentRoots> roots_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t generation_ = 0;  // bumped on every batch of alerts
  std::uint64_t serial_ = 0;
  std::map<lt::sha1_hash, Entry> entries_;
  struct Watcher {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Watcher> watchers_;
  bool down_ = false;

  // Written by the alert thread under the lock; read there without it.
  std::mutex listeners_mutex_;
  std::optional<std::string> listen_problem_;
  std::map<std::uint64_t, Tell> listeners_;
  std::uint64_t listener_serial_ = 0;

  RepeatLog waits_{daemon_warnings()};  // the waits of all its torrents together

  // After the entries: it goes first, so that no root it may still read is
  // let go (nor its descriptor's number given to another file) before it.
  lt::session session_;
  std::jthread alerts_;  // last: stops before the members above go
};

std::variant<Metadata, std::string> TorrentSession::parse_bytes(const std::string& bytes) {
  lt::load_torrent_limits limits;
  limits.max_buffer_size = static_cast<int>(kMaxTorrentFileSize);
  try {
    Metadata m;
    m.info = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())),
                                                limits, lt::from_span);
    m.name_bytes = raw_name(*m.info);
    return m;
  } catch (const lt::system_error& e) {
    return fmt::format("Não foi possível ler o torrent: {}", e.code().message());
  } catch (const std::exception& e) {
    return fmt::format("Não foi possível ler o torrent: {}", e.what());
  }
}

std::variant<Metadata, std::string, std::monostate> TorrentSession::metadata(
    const TorrentSource& source, const TorrentRequest& req, const CancelToken& token) {
  if (token.cancelled()) return std::monostate{};
  if (const auto* b = std::get_if<TorrentBytes>(&source)) {
    auto r = parse_bytes(b->bytes);
    if (auto* m = std::get_if<Metadata>(&r)) return std::move(*m);
    return std::get<std::string>(r);
  }
  const std::string& text = std::get<TorrentAddress>(source).text;
  if (is_http_address(text)) {
    HttpClientHandle client = req.client;
    if (!client) {
      auto built = build_client(ClientOptions{});
      if (!built) return fmt::format("Não foi possível ler o torrent: {}", engine_error_text(built.error()));
      client = std::move(built).value();
    }
    TorrentFetch f = fetch_torrent_url(text, client, token, kMaxTorrentFileSize);
    if (f.kind == TorrentFetch::Kind::Cancelled || token.cancelled()) return std::monostate{};
    if (f.kind == TorrentFetch::Kind::Failed) return fmt::format("Não foi possível ler o torrent: {}", f.data);
    auto r = parse_bytes(f.data);
    if (auto* m = std::get_if<Metadata>(&r)) return std::move(*m);
    return std::get<std::string>(r);
  }
  return magnet_metadata(text, token);
}

std::variant<Metadata, std::string, std::monostate> TorrentSession::magnet_metadata(
    const std::string& uri, const CancelToken& token) {
  lt::error_code ec;
  lt::add_torrent_params magnet = lt::parse_magnet_uri(uri, ec);
  if (ec) return fmt::format("Não foi possível ler o torrent: {}", ec.message());
  const lt::sha1_hash key = key_of(magnet.info_hashes);
  Metadata out;
  out.trackers = magnet.trackers;
  out.peers = magnet.peers;

  Lock lock(mutex_);
  std::uint64_t joined = 0;  // serial of the entry counted as waited for
  std::string failure;
  std::shared_ptr<const lt::torrent_info> info;
  for (;;) {
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.info) {
      info = it->second.info;
      break;
    }
    if (it == entries_.end()) {
      // Nobody looks this torrent up: add it so that it only fetches the
      // metadata (upload mode writes no piece, and its folder is ours), not
      // paused and outside libtorrent's queue so that it starts at once.
      // The entry is reserved first: whoever comes for the same torrent
      // meanwhile waits for this add instead of making a second one, which
      // libtorrent would merge into this one.
      const std::uint64_t serial = ++serial_;
      Entry e;
      e.role = Role::Metadata;
      e.save_path = dir_;
      e.serial = serial;
      e.meta_users = 1;
      entries_.emplace(key, std::move(e));
      joined = serial;
      lt::add_torrent_params p = magnet;
      p.save_path = dir_.string();
      p.flags |= lt::torrent_flags::upload_mode;
      p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed |
                   lt::torrent_flags::duplicate_is_error);
      for (const auto& t : default_trackers()) p.trackers.push_back(t);
      lock.unlock();
      lt::error_code add_ec;
      lt::torrent_handle h = session_.add_torrent(std::move(p), add_ec);
      lock.lock();
      it = entries_.find(key);
      const bool mine = it != entries_.end() && it->second.serial == serial;
      if (add_ec) {
        if (mine) entries_.erase(it);
        joined = 0;
        changed_.notify_all();
        failure = fmt::format("Não foi possível ler o torrent: {}", add_ec.message());
        break;
      }
      if (mine) it->second.handle = h;
      changed_.notify_all();
      continue;
    }
    if (!it->second.handle.is_valid()) {  // another start is adding it right now
      if (!wait(lock, std::chrono::milliseconds(20), token, true)) break;
      continue;
    }
    if (joined != it->second.serial) {
      ++it->second.meta_users;
      joined = it->second.serial;
    }
    {
      // libtorrent answers synchronous calls from its network thread; this
      // runs on the blocking pool, never on an I/O thread of the service.
      // A copy of the metadata, made there: the bridge's threads then share
      // nothing with libtorrent's own, which goes on using (and, at the
      // removal, freeing) it on its thread.
      const lt::torrent_handle h = it->second.handle;
      lock.unlock();
      std::shared_ptr<const lt::torrent_info> got;
      try {
        got = h.torrent_file_with_hashes();
      } catch (const std::exception&) {
      }
      if (got && !got->is_valid()) got.reset();
      lock.lock();
      it = entries_.find(key);
      if (got && it != entries_.end() && it->second.handle == h) {
        it->second.info = got;
        continue;
      }
    }
    if (!wait(lock, timings_.poll, token, true)) break;
  }
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.serial == joined && --it->second.meta_users == 0 &&
      it->second.role == Role::Metadata) {
    // The lookup is over (done, failed or cancelled) and no one else waits.
    const lt::torrent_handle h = it->second.handle;
    entries_.erase(it);
    lock.unlock();
    remove_quietly(h);
    lock.lock();
  }
  if (!failure.empty()) return failure;
  if (!info) return std::monostate{};
  lock.unlock();
  out.info = std::make_shared<lt::torrent_info>(*info);
  out.name_bytes = raw_name(*out.info);
  return out;
}

void TorrentSession::start_watcher(const lt::sha1_hash& key, Entry& entry, std::uint64_t target) {
  auto stop = std::make_shared<std::stop_source>();
  entry.watcher = stop;
  entry.role = Role::Seeding;
  const lt::torrent_handle handle = entry.handle;
  const std::shared_ptr<HeldRoot> held = entry.held;
  // Reap watchers that have ended.
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    it = it->done->load() ? watchers_.erase(it) : std::next(it);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto& w = watchers_.emplace_back();
  w.done = done;
  w.thread = std::jthread([this, key, handle, held, target, stop, done](std::stop_token own) {
    struct MarkDone {
      std::atomic<bool>& flag;
      ~MarkDone() { flag.store(true); }
    } mark{*done};
    const auto deadline = Clock::now() + timings_.seed_limit;
    std::stop_callback forward(own, [stop] { stop->request_stop(); });
    const std::stop_token st = stop->get_token();
    std::optional<std::string> problem;
    auto stats_due = Clock::now();
    for (;;) {
      // Looked at every poll for the item's status: a cheap look at one
      // name. A refusal of the disk I/O wakes the wait below at once.
      if (held && (problem = held->problem())) break;
      if (Clock::now() >= stats_due) {
        // A call into the session's own thread: not every poll, for a
        // torrent that may seed for a day.
        std::uint64_t uploaded = 0;
        try {
          const lt::torrent_status st = handle.status({});
          uploaded = static_cast<std::uint64_t>(st.all_time_upload);
          // Stopped for a shortage while reading for a peer: seeds on.
          if (is_shortage(st.errc)) resume_after_shortage(handle);
        } catch (const std::exception&) {
          break;  // the torrent is gone
        }
        if (uploaded >= target) break;
        stats_due = Clock::now() + timings_.seed_stats;
      }
      if (Clock::now() >= deadline || st.stop_requested()) break;
      Lock lock(mutex_);
      changed_.wait_for(lock, st, timings_.seed_poll, [&] { return held && held->refusal(); });
      if (st.stop_requested()) break;
    }
    if (st.stop_requested()) return;  // someone else took the torrent over
    std::map<std::uint64_t, std::function<void(const std::string&)>> owners;
    {
      Lock lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end() || it->second.handle != handle || it->second.role != Role::Seeding) return;
      owners.swap(it->second.owners);
      remove_and_wait(lock, key);
    }
    if (!problem) return;
    log_target(kTargetDaemon)->warn("BitTorrent: {}", *problem);
    for (const auto& [id, report] : owners) {
      if (report) report(*problem);
    }
  });
}

void TorrentSession::stop_item(std::uint64_t id) {
  Lock lock(mutex_);
  for (;;) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e.second.owners.count(id) != 0; });
    if (it == entries_.end()) return;
    it->second.owners.erase(id);
    if (it->second.owners.empty()) {
      const lt::sha1_hash key = it->first;
      remove_and_wait(lock, key);
    }
  }
}

Result<TorrentSession::Placed, TorrentSlot::Failure> TorrentSession::place_root(
    const TorrentRequest& req, const std::string& key_hex, const std::string& display, bool single,
    std::shared_ptr<HeldRoot> seeding_root, lt::torrent_info& ti) {
  // The item's own data from an earlier start, else the seeding copy, else a
  // name that nothing holds yet: a torrent never writes into a file or
  // folder it did not create. Each is held from here on, and taken for what
  // it is, not for its name.
  // Out of descriptors, nothing is known of what the item made: a fresh
  // name now would start its download over beside its own data.
  using Failure = TorrentSlot::Failure;
  std::shared_ptr<HeldRoot> root;
  std::optional<KnownFiles> known;  // what the item made beneath it
  int unread = 0;
  auto claim = claimed_root(claims_dir(), req.id, key_hex, req.dest_dir, &unread);
  if (unread != 0) return fail(Failure{"Não foi possível ler o registro do torrent: " + os_error_text(unread), true});
  bool shortage = false;
  if (claim) {
    auto held = HeldRoot::open(claim->root, &shortage);
    if (!held && shortage) return fail(Failure{std::move(held).error(), true});
    if (held && (*held)->identity() == claim->identity) {
      root = std::move(held).value();
      known = std::move(claim->files);
    }
  }
  if (!root && seeding_root) {
    root = std::move(seeding_root);
    // What the seeding copy was refused for is looked at anew by the
    // lay-out below; this download is not to end for it.
    root->clear_refusal();
    known = root->files();
  }
  const bool reserved = !root;
  if (reserved) known.emplace();  // made now: nothing beneath it is the item's yet
  if (reserved) {
    auto fresh = unique_name(req.dest_dir, display, single ? FreeName::File : FreeName::Folder);
    if (!fresh) {
      return fail(Failure{
          fmt::format("Não foi possível reservar um nome na pasta de destino: {}", os_error_text(fresh.error())),
          is_passing_error(fresh.error())});
    }
    auto held = HeldRoot::open(*fresh, &shortage);
    if (!held) return fail(Failure{std::move(held).error(), shortage});
    root = std::move(held).value();
  }
  const std::string name = root->path().filename().string();
  place_under(ti, name);
  const auto files = layout_of(ti.files(), name);
  auto problem = torrent_layout_problem(name, files);
  if (!problem) problem = root->lay_out(files, known ? &*known : nullptr, &shortage);
  if (problem) {
    // A name reserved by this start holds nothing of the item now: a retry
    // takes the same name again instead of the next free variant.
    if (reserved) root->discard();
    return fail(Failure{std::move(*problem), shortage});
  }
  // A refusal of the disk I/O wakes the progress loop and the seeding
  // watcher at once.
  root->on_refusal([this] {
    { std::lock_guard lock(mutex_); ++generation_; }
    changed_.notify_all();
  });
  if (!claim_root(claims_dir(), req.id, key_hex, root->path(), root->identity(), root->files())) {
    log_target(kTargetDaemon)->warn("BitTorrent: não foi possível registrar {} como do download {}",
                                    root->path().string(), req.id);
  }
  if (req.set_file_name) req.set_file_name(name);
  return Placed{std::move(root), reserved};
}

TorrentOutcome TorrentSession::run(const TorrentRequest& req, const CancelToken& token, Progress& progress) {
  const auto telling = tell_listen_problem(req.set_notice);
  // Step: the source and its metadata.
  auto source = read_torrent_file(req.url);
  if (!source) return fail(std::move(source).error());
  auto meta = metadata(*source, req, token);
  if (std::holds_alternative<std::monostate>(meta)) return std::optional<fs::path>{};
  if (auto* e = std::get_if<std::string>(&meta)) return fail(std::move(*e));
  Metadata& m = std::get<Metadata>(meta);

  const std::string display = torrent_name(m.name_bytes);
  const std::uint64_t total = content_size(m.info->files());
  const bool single = is_single_file(m.info->files());
  progress.total.store(total);
  if (req.set_total) req.set_total(total);
  // Refused before anything is created on disk when the layout could leave
  // the folder.
  place_under(*m.info, display);
  if (auto problem = torrent_layout_problem(display, layout_of(m.info->files(), display))) {
    return fail(std::move(*problem));
  }

  const lt::sha1_hash key = key_of(m.info->info_hashes());
  const std::string key_hex = hex_of(key);
  lt::torrent_handle handle;
  std::shared_ptr<HeldRoot> root;  // the file or folder that holds the data
  {
    Lock lock(mutex_);
    for (;;) {
      auto it = entries_.find(key);
      if (it != entries_.end() && it->second.download_users > 0) {
        // Another item follows this very torrent. Dropping it, as a fresh
        // start otherwise does, would end that item's download: share it
        // when it lands in the same folder, refuse otherwise.
        if (!same_folder(it->second.save_path, req.dest_dir)) {
          return fail(std::string("O mesmo torrent já está sendo baixado para outra pasta."));
        }
        if (!it->second.handle.is_valid() || !it->second.held) {  // still being added by that item
          changed_.wait_for(lock, std::chrono::milliseconds(20));
          continue;
        }
        ++it->second.download_users;
        it->second.owners[req.id] = req.seeding_stopped;
        handle = it->second.handle;
        root = it->second.held;
        lock.unlock();
        claim_root(claims_dir(), req.id, key_hex, root->path(), root->identity(), root->files());
        if (req.set_file_name) req.set_file_name(root->path().filename().string());
        break;
      }
      if (it != entries_.end() && !it->second.handle.is_valid()) {  // a lookup is adding it
        changed_.wait_for(lock, std::chrono::milliseconds(20));
        continue;
      }
      if (it != entries_.end() && it->second.role == Role::Metadata && it->second.meta_users > 0) {
        // Other starts still wait for this lookup. Taken away now, it would
        // only be added again by them, and taken away again, for as long
        // as they keep missing its answer: they get the metadata first (a
        // copy: this start goes on renaming its files).
        if (!it->second.info) it->second.info = std::make_shared<const lt::torrent_info>(*m.info);
        changed_.wait_for(lock, std::chrono::milliseconds(20));
        continue;
      }
      // A copy that still seeds in this folder is data the session wrote for
      // this very torrent: the new start takes it over.
      std::shared_ptr<HeldRoot> seeding_root;
      if (it != entries_.end() && it->second.role == Role::Seeding && same_folder(it->second.save_path, req.dest_dir)) {
        seeding_root = it->second.held;
      }
      remove_and_wait(lock, key);
      if (entries_.count(key) != 0) continue;  // another start came in meanwhile

      // Reserved before the lock goes, so that a start of the same torrent
      // in between joins this one instead of adding it a second time.
      const std::uint64_t serial = ++serial_;
      Entry e;
      e.role = Role::Download;
      e.download_users = 1;
      e.serial = serial;
      e.save_path = req.dest_dir;
      e.owners[req.id] = req.seeding_stopped;
      entries_[key] = std::move(e);
      lock.unlock();
      auto placed = place_root(req, key_hex, display, single, seeding_root, *m.info);
      // A shortage (the open-files limit reached) is no verdict on the
      // item: the root is placed again after a while, for as long as the
      // entry is still this start's and the item is not paused.
      while (!placed && placed.error().passing) {
        note_wait(waits_, placed.error().text);
        lock.lock();
        const bool go_on = wait(lock, timings_.retry, token, false) && entries_.count(key) != 0 &&
                           entries_.at(key).serial == serial;
        lock.unlock();
        if (!go_on) break;
        placed = place_root(req, key_hex, display, single, seeding_root, *m.info);
      }
      lock.lock();
      it = entries_.find(key);
      bool mine = it != entries_.end() && it->second.serial == serial;
      if (!placed) {
        if (mine) entries_.erase(it);
        changed_.notify_all();
        if (placed.error().passing) return std::optional<fs::path>{};  // paused or removed meanwhile
        return fail(std::move(placed).error().text);
      }
      root = placed->root;
      if (!mine || token.cancelled()) {
        // Removed (its entry is gone) or paused while the root was being
        // placed: nothing may add the torrent any more, or it would go on
        // downloading and seeding with nobody to take it out. What this
        // start made goes, as after a failed lay-out.
        if (mine) entries_.erase(it);
        changed_.notify_all();
        lock.unlock();
        root->take_back_lay_out();
        if (placed->reserved) root->discard();
        if (!mine) drop_claim(claims_dir(), req.id);
        return std::optional<fs::path>{};
      }
      it->second.held = root;
      it->second.info = m.info;

      lt::add_torrent_params p;
      // A copy of its own for the session: the metadata the bridge keeps is
      // never shared with (nor freed by) libtorrent's thread.
      p.ti = std::make_shared<lt::torrent_info>(*m.info);
      // Only for libtorrent's status: the disk I/O reaches the data through
      // the root alone.
      p.save_path = req.dest_dir.string();
      p.trackers = m.trackers;
      for (const auto& t : default_trackers()) p.trackers.push_back(t);
      p.peers = m.peers;
      p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed |
                   lt::torrent_flags::duplicate_is_error);
      lock.unlock();
      roots_->hand_over(m.info->info_hashes(), root);
      lt::error_code ec;
      handle = session_.add_torrent(std::move(p), ec);
      lock.lock();
      it = entries_.find(key);
      mine = it != entries_.end() && it->second.serial == serial;
      if (ec) {
        roots_->take_back(m.info->info_hashes(), *root);
        if (mine) entries_.erase(it);
        changed_.notify_all();
        return fail(fmt::format("Não foi possível iniciar o torrent: {}", ec.message()));
      }
      if (!mine) {
        // Removed while it was being added: the remove found nothing in the
        // session to take out, so this start does.
        lock.unlock();
        remove_from_session(key);
        roots_->take_back(m.info->info_hashes(), *root);
        drop_claim(claims_dir(), req.id);
        lock.lock();
        changed_.notify_all();
        return std::optional<fs::path>{};
      }
      it->second.handle = handle;
      changed_.notify_all();  // joiners and magnet lookups of the same torrent
      break;
    }
  }

  // The progress loop; the first pass runs at once.
  TorrentOutcome outcome = std::optional<fs::path>{};
  bool rechecked = false;
  for (;;) {
    if (token.cancelled()) break;
    // Checked at every pass: the session reads and writes these files for
    // peers as long as the torrent runs.
    if (auto problem = root->problem()) {
      outcome = fail(std::move(*problem));
      break;
    }
    lt::torrent_status st;
    try {
      st = handle.status({});
    } catch (const lt::system_error& e) {
      outcome = fail(fmt::format("Erro no torrent: {}", e.code().message()));
      break;
    }
    if (st.errc == lt::errors::torrent_inconsistent_hashes && !rechecked) {
      // libtorrent 2.0 can report this for a hybrid torrent re-added over
      // partial data without resume data (its issue 6394), and a fresh
      // check of the data clears it; a second report is a real failure.
      rechecked = true;
      try {
        handle.clear_error();
        handle.force_recheck();
      } catch (const std::exception&) {
      }
      st.errc.clear();
    }
    if (st.errc && is_shortage(st.errc)) {
      // A data file that could not be opened for the open-files limit (or
      // memory) made libtorrent stop the torrent with that error; the
      // shortage passes, the item waits, and the torrent goes on after a
      // while, its data checked again where the error met the check.
      note_wait(waits_, fmt::format("Erro no torrent: {}", st.errc.message()));
      Lock lock(mutex_);
      if (!wait(lock, timings_.retry, token, false)) break;
      lock.unlock();
      resume_after_shortage(handle);
      continue;
    }
    if (st.errc) {
      outcome = fail(fmt::format("Erro no torrent: {}", st.errc.message()));
      break;
    }
    const bool initialising = st.state == lt::torrent_status::checking_files ||
                              st.state == lt::torrent_status::checking_resume_data;
    if (!initialising) progress.downloaded.store(static_cast<std::uint64_t>(std::max<std::int64_t>(st.total_wanted_done, 0)));
    progress.uploaded.store(static_cast<std::uint64_t>(std::max<std::int64_t>(st.all_time_upload, 0)));
    progress.peers.store(static_cast<std::uint64_t>(std::max(st.num_peers, 0)));
    if (st.is_finished && !initialising) {
      if (auto moved = root->moved_file()) {
        outcome = fail(std::move(*moved));
      } else {
        outcome = std::optional<fs::path>{root->path()};
      }
      break;
    }
    Lock lock(mutex_);
    if (!wait(lock, timings_.poll, token, false)) break;
  }

  // The end: seed on, or leave the session keeping the files.
  const bool finished = outcome.ok() && outcome.value().has_value();
  if (finished) drop_claim(claims_dir(), req.id);
  {
    Lock lock(mutex_);
    auto it = entries_.find(key);
    const bool ours = it != entries_.end() && it->second.handle == handle;
    // Only an item that finished seeds with it.
    if (ours && !finished) it->second.owners.erase(req.id);
    if (ours && --it->second.download_users == 0) {
      if (finished && req.settings.seed_ratio > 0 && !down_ && !it->second.owners.empty()) {
        start_watcher(key, it->second, upload_target(req.settings.seed_ratio, total));
      } else {
        remove_and_wait(lock, key);
      }
    }
  }
  progress.peers.store(0);
  return outcome;
}

// ---------------------------------------------------------------------------

TorrentSlot::TorrentSlot(fs::path torrent_dir, TorrentTimings timings)
    : torrent_dir_(std::move(torrent_dir)), timings_(timings), waits_(daemon_warnings()) {}

TorrentSlot::~TorrentSlot() { shutdown(); }

void TorrentSlot::run_detached(std::function<void()> job) {
  std::lock_guard lock(tasks_mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    it = it->done->load() ? tasks_.erase(it) : std::next(it);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto& task = tasks_.emplace_back();
  task.done = done;
  task.thread = std::jthread([job = std::move(job), done] {
    job();
    done->store(true);
  });
}

void TorrentSlot::shutdown() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins: each ends within one poll once its token is cancelled
  std::shared_ptr<TorrentSession> s;
  {
    std::lock_guard lock(mutex_);
    s = session_;
  }
  if (s) s->shutdown();
}

std::shared_ptr<TorrentSession> TorrentSlot::current() const {
  std::lock_guard lock(mutex_);
  return session_;
}

Result<std::shared_ptr<TorrentSession>, std::string> TorrentSlot::obtain(const Config& settings) {
  auto session = create(settings);
  if (!session) return fail(std::move(session).error().text);
  return std::move(session).value();
}

void TorrentSlot::log_wait(const std::string& text) { note_wait(waits_, text); }

Result<std::shared_ptr<TorrentSession>, TorrentSlot::Failure> TorrentSlot::create(const Config& settings) {
  // Held across the whole creation: a second torrent that starts meanwhile
  // waits and then uses the same session.
  std::lock_guard lock(mutex_);
  if (session_) return session_;
  std::error_code ec;
  if (!create_folder(torrent_dir_, ec)) {
    return fail(Failure{fmt::format("Não foi possível criar a pasta do torrent: {}", fs_error_text(ec)),
                        is_passing_error(ec.value())});
  }
  // Links to descriptors of long-gone processes that an older version kept
  // for its torrents; remove_all never follows them.
  fs::remove_all(torrent_dir_ / "pins", ec);
  const unsigned port = settings.torrent_port;
  lt::settings_pack pack;
  ListenSettings listen;
  listen.port = static_cast<std::uint16_t>(port);
  // IPv4 and IPv6 both: a socket on :: alone does not reach IPv4 peers.
  listen.interfaces = fmt::format("0.0.0.0:{0},[::]:{0}", port);
  pack.set_str(lt::settings_pack::listen_interfaces, listen.interfaces);
  // A fixed port is one the user forwarded: while another program holds
  // it, the session waits for it (see ListenRetry) rather than taking the
  // next one. Only a system-chosen one may fall back to whatever the
  // system offers.
  pack.set_int(lt::settings_pack::max_retry_port_bind, 0);
  pack.set_bool(lt::settings_pack::listen_system_port_fallback, port == 0);
  pack.set_int(lt::settings_pack::upload_rate_limit,
               rate_limit_setting(rate_limit_bytes(settings.torrent_upload_limit_kib)));
  pack.set_int(lt::settings_pack::download_rate_limit,
               rate_limit_setting(rate_limit_bytes(settings.torrent_download_limit_kib)));
  pack.set_str(lt::settings_pack::user_agent, "Corvane 0.1.0");
  // The session's peer connections within their share of the open-files
  // limit: on a full table libtorrent retries a failed accept at once, a
  // loop that lasts as long as the table stays full. Beyond the limit it
  // still takes up to connections_slack more for a while (10 by default),
  // so that many come out of the share too.
  const int connections = open_files_budget().connections;
  const int slack = std::clamp(connections / 10, 1, 10);
  pack.set_int(lt::settings_pack::connections_slack, slack);
  listen.connections_limit = std::max(connections - slack, 1);
  pack.set_int(lt::settings_pack::connections_limit, listen.connections_limit);
  pack.set_int(lt::settings_pack::alert_mask,
               lt::alert_category::error | lt::alert_category::status | lt::alert_category::storage);
  if (torrent_test_mode()) {
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // A loopback peer that once failed to answer (a busy test machine) is
    // tried again within a second, not after a minute and never after three.
    pack.set_int(lt::settings_pack::min_reconnect_time, 1);
    pack.set_int(lt::settings_pack::max_failcount, 100);
  }
  try {
    lt::session_params params(std::move(pack));
    auto roots = std::make_shared<TorrentRoots>();
    params.disk_io_constructor = rooted_disk_io(roots);
    session_ = std::make_shared<TorrentSession>(std::move(params), std::move(roots), torrent_dir_, timings_,
                                                std::move(listen));
  } catch (const lt::system_error& e) {
    // Out of descriptors the session cannot make its own (an eventfd, its
    // sockets): a later start may well succeed.
    return fail(Failure{started_text(e), is_shortage(e.code())});
  } catch (const std::system_error& e) {
    const auto& c = e.code().category();
    const bool system = c == std::system_category() || c == std::generic_category();
    return fail(Failure{started_text(e), system && is_passing_error(e.code().value())});
  } catch (const std::bad_alloc& e) {
    return fail(Failure{started_text(e), true});
  } catch (const std::exception& e) {
    return fail(Failure{started_text(e), false});
  }
  return session_;
}

bool TorrentSlot::is_in_use(const fs::path& path) const {
  const auto s = current();
  if (!s || path.empty()) return false;
  const auto norm = [](const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : abs;
  };
  const auto inside = [](const fs::path& a, const fs::path& b) {  // a within or equal to b
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
      if (bi->empty()) continue;  // a trailing separator
      if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
  };
  const fs::path p = norm(path);
  for (const auto& root : s->paths_in_use()) {
    const fs::path r = norm(root);
    if (inside(p, r) || inside(r, p)) return true;
  }
  return false;
}

std::vector<fs::path> TorrentSlot::paths_in_use() const {
  const auto s = current();
  return s ? s->paths_in_use() : std::vector<fs::path>{};
}

std::uint16_t TorrentSlot::listen_port() const {
  const auto s = current();
  return s ? s->listen_port() : 0;
}

std::size_t TorrentSlot::torrent_count() const {
  const auto s = current();
  return s ? s->torrent_count() : 0;
}

void stop_torrent_item(TorrentSlot& slot, std::uint64_t id) {
  if (const auto s = slot.current()) s->stop_item(id);
  drop_claim(claims_folder(slot.torrent_dir()), id);
}

namespace {

// The steps before the download that a passing shortage may fail: the
// session, the destination folder and the check of the way to it.
Result<std::shared_ptr<TorrentSession>, TorrentSlot::Failure> prepare_start(const TorrentRequest& req,
                                                                             TorrentSlot& slot) {
  auto session = slot.create(req.settings);
  if (!session) return session;
  std::error_code ec;
  if (!create_folder(req.dest_dir, ec)) {
    return fail(TorrentSlot::Failure{fmt::format("Não foi possível criar a pasta de destino: {}", fs_error_text(ec)),
                                     is_passing_error(ec.value())});
  }
  // Every start, a resume included, before the session opens any file there.
  if (auto problem = torrent_folder_check(req.dest_dir)) {
    return fail(TorrentSlot::Failure{std::move(problem->text), problem->passing});
  }
  return session;
}

}  // namespace

TorrentOutcome start_torrent(const TorrentRequest& req, TorrentSlot& slot, const CancelToken& token,
                             Progress& progress) {
  if (!req.settings.torrent_enabled) {
    return fail(std::string("O suporte a torrent está desativado nas configurações."));
  }
  std::shared_ptr<TorrentSession> session;
  for (;;) {
    auto ready = prepare_start(req, slot);
    if (ready) {
      session = std::move(ready).value();
      break;
    }
    TorrentSlot::Failure failure = std::move(ready).error();
    // A shortage (the open-files limit reached, memory short) is no verdict
    // on the item: it waits as it is and tries again, until the shortage is
    // over or the item is paused.
    if (!failure.passing) return fail(std::move(failure.text));
    slot.log_wait(failure.text);
    if (!sleep_or_cancel(slot.timings().retry, token) || token.cancelled()) return std::optional<fs::path>{};
  }
  TorrentOutcome outcome = session->run(req, token, progress);
  progress.peers.store(0);
  return outcome;
}

void start_torrent_async(TorrentRequest request, TorrentSlot& slot, CancelToken token,
                         std::shared_ptr<Progress> progress, std::function<void(TorrentOutcome)> done) {
  slot.run_detached([request = std::move(request), &slot, token = std::move(token),
                     progress = std::move(progress), done = std::move(done)] {
    TorrentOutcome outcome = start_torrent(request, slot, token, *progress);
    if (done) done(std::move(outcome));
  });
}

}  // namespace corv
