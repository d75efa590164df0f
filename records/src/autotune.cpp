/*
 * Turns what can be learned about the machine into download settings. run_auto_tune builds a
 * Profile from the processor count, the disk under the download folder and, on request, a speed
 * measurement; choose_tuning maps that Profile to connection counts, and apply_tuning writes those
 * into a copy of a Config. Probes that find nothing leave their field empty instead of failing, so
 * a Tuning always results. No state is kept between calls; two environment variables redirect the
 * system folder and the measurement address.
 */
#include "corv/autotune.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {
namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset. The override covers the cgroup and block-device lookups, but
// not /proc/self/cgroup, which is read from its fixed path.
std::string sysfs_root() {
  const char* root = std::getenv("CORV_SYSFS_ROOT");
  return root != nullptr && *root != '\0' ? std::string(root) : std::string("/sys");
}

// An unreadable file gives nullopt, an empty one an empty string; callers rely on the difference
// only through parsing.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after appending, so up to one buffer more than 65536 bytes can be returned; longer
    // content is cut, not refused.
    if (text.size() > 65536) break;
  }
  ::close(fd);
  return text;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The whole text must be a number that fits: "max", "", "-1" and "12x" all give nullopt, which is
// how an unlimited quota drops out below.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The smallest CPU quota ("cpu.max": "quota period", or "max") of this
// process's cgroup v2 and its ancestors, in whole processors (at least 1).
std::optional<std::uint64_t> cgroup_cpu_limit(const std::string& sys) {
  const auto self = read_small_file("/proc/self/cgroup");
  if (!self) return std::nullopt;
  std::string_view rest = *self;
  std::string group;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Only the cgroup v2 line starts with "0::"; "0::/a/b" gives "/a/b". Lines of v1 hierarchies
    // are passed over.
    if (line.starts_with("0::")) group = std::string(line.substr(3));
  }
  if (group.empty()) return std::nullopt;
  std::optional<std::uint64_t> limit;
  // relative_path() drops the leading slash; joining an absolute path would discard the sysfs
  // prefix altogether.
  fs::path dir = fs::path(sys + "/fs/cgroup") / fs::path(group).relative_path();
  const fs::path top = fs::path(sys + "/fs/cgroup");
  for (;;) {
    if (const auto text = read_small_file((dir / "cpu.max").native())) {
      const std::string_view t = trim(*text);
      const auto space = t.find(' ');
      if (space != std::string_view::npos) {
        const auto quota = parse_u64(t.substr(0, space));
        const auto period = parse_u64(trim(t.substr(space + 1)));
        if (quota && period && *period > 0) {
          // Rounds down: "250000 100000" gives 2, and "50000 100000" gives 0, raised to 1 so that
          // a small quota never means no processor.
          const std::uint64_t cpus = std::max<std::uint64_t>(*quota / *period, 1);
          limit = limit ? std::min(*limit, cpus) : cpus;
        }
      }
    }
    // An ancestor's quota binds its children too, so the walk goes on up to and including the top
    // folder. The other two conditions end it for paths that can climb no further.
    if (dir == top || !dir.has_relative_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return limit;
}

std::uint64_t available_processors(const std::string& sys) {
  std::uint64_t count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    count = static_cast<std::uint64_t>(CPU_COUNT(&set));
  } else {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) count = static_cast<std::uint64_t>(online);
  }
  // Neither source gave a count, so 2 is assumed; choose_tuning then applies its low-processor
  // caps.
  if (count == 0) return 2;
  if (const auto quota = cgroup_cpu_limit(sys)) count = std::min(count, *quota);
  return count;
}

std::optional<bool> rotational(const fs::path& download_dir, const std::string& sys) {
  fs::path p = download_dir;
  struct stat st {};
  // The download folder may not exist yet, so the nearest existing ancestor tells which disk it
  // would be created on. The climb ends at "/", its own parent, or when a relative path runs out.
  while (::stat(p.c_str(), &st) != 0) {
    const fs::path parent = p.parent_path();
    if (parent == p || p.empty()) return std::nullopt;
    p = parent;
  }
  // Splits Linux's device number, whose major and minor parts are interleaved: 0x802 gives major 8
  // and minor 2, hence "/dev/block/8:2".
  const auto dev = static_cast<std::uint64_t>(st.st_dev);
  const std::uint64_t major = ((dev >> 8) & 0xfff) | ((dev >> 32) & 0xfffff000);
  const std::uint64_t minor = (dev & 0xff) | ((dev >> 12) & 0xffffff00);
  const std::string base = sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  auto text = read_small_file(base + "/queue/rotational");
  // A partition has no queue of its own; its whole disk's sits one level up.
  if (!text) text = read_small_file(base + "/../queue/rotational");
  // File systems without a block device, such as tmpfs, end here as unknown, which choose_tuning
  // treats like a disk that does not spin.
  if (!text) return std::nullopt;
  return trim(*text) == "1";
}

std::string trim_user_agent(std::string_view ua) { return std::string(trim(ua)); }

}  // namespace

SpeedTestClient speed_test_client(const Config& config) {
  SpeedTestClient c;
  // An empty proxy or a blank user agent leaves the client's own default in place.
  if (!config.proxy.empty()) c.proxy = config.proxy;
  if (std::string ua = trim_user_agent(config.user_agent); !ua.empty()) c.user_agent = std::move(ua);
  c.connect_timeout = std::chrono::seconds(config.connect_timeout_secs);
  c.read_timeout = std::chrono::seconds(config.read_timeout_secs);
  return c;
}

std::string speed_test_base_url() {
  const char* url = std::getenv("CORV_SPEEDTEST_URL");
  return url != nullptr && *url != '\0' ? std::string(url) : std::string(default_speed_test_base_url);
}

Profile detect_profile(const fs::path& download_dir) {
  const std::string sys = sysfs_root();
  Profile profile;
  profile.cores = available_processors(sys);
  profile.rotational_disk = rotational(download_dir, sys);
  return profile;
}

// The upper bounds are exclusive, so exactly 25 falls in the 8/4 step. Without a measurement 100
// is assumed, which gives 12 connections and 5 downloads.
Tuning choose_tuning(const Profile& profile) {
  const double s = profile.mbps.value_or(100.0);
  Tuning t;
  if (s < 5) {
    t.connections_per_download = 4, t.max_concurrent_downloads = 2;
  } else if (s < 25) {
    t.connections_per_download = 6, t.max_concurrent_downloads = 3;
  } else if (s < 100) {
    t.connections_per_download = 8, t.max_concurrent_downloads = 4;
  } else if (s < 500) {
    t.connections_per_download = 12, t.max_concurrent_downloads = 5;
  } else {
    t.connections_per_download = 16, t.max_concurrent_downloads = 6;
  }
  // A spinning disk seeks between many writers, and a machine with one or
  // two processors spends itself on connections.
  if (profile.rotational_disk.value_or(false) || profile.cores < 3) {
    // The caps only lower values: a speed of 600 on two processors goes from 16/6 to 8/3, while
    // 4/2 stays as it is.
    t.connections_per_download = std::min<std::uint64_t>(t.connections_per_download, 8);
    t.max_concurrent_downloads = std::min<std::uint64_t>(t.max_concurrent_downloads, 3);
  }
  // Computed after the caps so that it follows the lowered count. It ranges from 8 to 32, within
  // the limits validate_config sets.
  t.max_connections_per_host = 2 * t.connections_per_download;
  return t;
}

Tuned run_auto_tune(const Config& settings, bool measure, const SpeedTestClient& client) {
  Tuned tuned;
  tuned.profile = detect_profile(settings.download_dir);
  if (measure) {
    auto mbps = measure_speed(client, speed_test_base_url());
    if (mbps) {
      tuned.profile.mbps = *mbps;
    } else {
      // spdlog::get returns null for a name that was never registered, so the default logger steps
      // in.
      auto logger = spdlog::get("corv_daemon::queue");
      if (!logger) logger = spdlog::default_logger();
      logger->warn("A medição da conexão falhou: {}", mbps.error());
      // A failed measurement is reported in the result, not as an error; mbps stays empty and the
      // tuning rests on the assumed speed.
      tuned.measure_failed = true;
    }
  }
  tuned.tuning = choose_tuning(tuned.profile);
  return tuned;
}

// Works on its own copy and keeps all other settings. The result is neither validated nor saved
// here.
Config apply_tuning(Config current, const Tuning& tuning, bool organize) {
  current.connections_per_download = tuning.connections_per_download;
  current.max_concurrent_downloads = tuning.max_concurrent_downloads;
  current.max_connections_per_host = tuning.max_connections_per_host;
  current.organize = organize;
  current.setup_done = true;
  return current;
}

}  // namespace corv
