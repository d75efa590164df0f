// Resuming a segmented download: only the missing bytes are fetched, a
// record that does not fit starts afresh, and a killed process always ends
// in the right file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <thread>
#include <tuple>

#include "corv/download.hpp"
#include "corv/part_identity.hpp"
#include "corv/probe.hpp"
#include "corv/resume_state.hpp"
#include "corv/transfer.hpp"
#include "support/descriptors.hpp"
#include "support/local_user.hpp"
#include "support/test_server.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;
using test::expected_body;
using test::read_file;
using test::TempDir;
using test::TestHttpServer;
namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1024 * 1024;

struct Interval {
  std::uint64_t start, end;  // inclusive
};

// Sorted, merged union of intervals.
std::vector<Interval> merged(std::vector<Interval> v) {
  std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.start < b.start; });
  std::vector<Interval> out;
  for (const auto& i : v) {
    if (!out.empty() && i.start <= out.back().end + 1) out.back().end = std::max(out.back().end, i.end);
    else out.push_back(i);
  }
  return out;
}

std::vector<Interval> missing(const State& s) {
  std::vector<Interval> out;
  for (const auto& seg : s.segments)
    if (seg.start + seg.done <= seg.end) out.push_back({seg.start + seg.done, seg.end});
  return merged(out);
}

// The ranges asked for in requests [from, end) of the log for path, probe left out.
std::vector<Interval> ranges_asked(const TestHttpServer& server, const std::string& path, std::size_t from) {
  std::vector<Interval> out;
  auto log = nlohmann::json::parse(server.log_json());
  std::size_t n = 0;
  for (auto& r : log) {
    if (r["path"].get<std::string>().rfind(path, 0) != 0) continue;
    if (n++ < from) continue;
    for (auto& h : r["headers"]) {
      if (h[0] != "Range" || h[1] == "bytes=0-0") continue;
      const std::string v = h[1].get<std::string>().substr(6);
      const auto dash = v.find('-');
      out.push_back({std::stoull(v.substr(0, dash)), std::stoull(v.substr(dash + 1))});
    }
  }
  return out;
}

PartIdentity identity_of(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  auto id = part_identity(fd);
  if (fd >= 0) ::close(fd);
  if (!id) throw std::runtime_error("no identity for " + p.string());
  return *id;
}

std::size_t request_count(const TestHttpServer& server, const std::string& path) {
  std::size_t n = 0;
  for (auto& r : nlohmann::json::parse(server.log_json()))
    if (r["path"].get<std::string>().rfind(path, 0) == 0) ++n;
  return n;
}

class ResumeTest : public ::testing::Test {
 protected:
  ResumeTest() {
    auto c = build_client(ClientOptions{});
    EXPECT_TRUE(c.ok());
    client_ = *c;
  }
  // Downloads `url` until `bytes` have come, then cancels: a pause half way.
  Result<std::optional<fs::path>, EngineError> pause_after(const std::string& url, const DownloadOptions& o,
                                                           std::uint64_t bytes, Progress& progress) {
    CancelToken token;
    std::atomic<bool> returned{false};
    std::thread canceller([&] {
      while (progress.downloaded.load() < bytes && !returned) std::this_thread::sleep_for(2ms);
      token.cancel();
    });
    auto r = download(client_, url, dir_.path(), o, token, progress);
    returned = true;
    canceller.join();
    return r;
  }
  test::NoProxyEnv no_proxy_;
  TestHttpServer server_;
  HttpClientHandle client_;
  TempDir dir_;
};

// Received bytes are written in batches; a connection that goes quiet must
// still write and count what it has, so a cancel during the silence keeps
// them on disk and in the record.
TEST_F(ResumeTest, BytesBeforeASilenceAreWrittenAndCountedWhileItLasts) {
  const std::uint64_t size = 3 * MiB;
  const std::uint64_t before_stall = 100000;  // well under one write batch
  const std::string url =
      server_.url(fmt::format("/quiet/q.bin?size={}&stall=3000&stall_after={}", size, before_stall));
  DownloadOptions o;
  o.adaptive = false;
  o.connections = 1;
  o.retry_delay = 1ms;
  CancelToken token;
  Progress progress;
  std::atomic<bool> returned{false};
  std::atomic<bool> counted_in_time{false};
  std::thread canceller([&] {
    // Well before the 3 s silence ends.
    const auto deadline = std::chrono::steady_clock::now() + 2500ms;
    while (progress.downloaded.load() < before_stall && !returned && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    counted_in_time = progress.downloaded.load() >= before_stall;
    token.cancel();
  });
  auto r = download(client_, url, dir_.path(), o, token, progress);
  returned = true;
  canceller.join();
  ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
  ASSERT_FALSE(r->has_value());
  EXPECT_TRUE(counted_in_time);
  auto saved = load_state(dir_ / "q.bin.part.json");
  ASSERT_TRUE(saved.ok() && saved->has_value());
  std::uint64_t saved_done = 0;
  for (const auto& s : (*saved)->segments) saved_done += s.done;
  EXPECT_EQ(saved_done, before_stall);
  const std::string part = read_file(dir_ / "q.bin.part");
  EXPECT_TRUE(part.substr(0, before_stall) == expected_body(size).substr(0, before_stall));
}

TEST_F(ResumeTest, CancelledDownloadResumesWithOnlyTheRemainder) {
  const std::uint64_t size = 16 * MiB + 5;
  const std::string path = "/resume/r.bin";
  const std::string url = server_.url(fmt::format("{}?size={}&etag=%22r1%22", path, size));
  DownloadOptions o;
  o.adaptive = false;
  o.connections = 4;
  o.retry_delay = 1ms;
  o.throttle = std::make_shared<Throttle>(16 * MiB);
  Progress first;
  auto r = pause_after(url, o, 5 * MiB, first);
  ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
  ASSERT_FALSE(r->has_value());
  ASSERT_TRUE(fs::exists(dir_ / "r.bin.part"));
  auto saved = load_state(dir_ / "r.bin.part.json");
  ASSERT_TRUE(saved.ok() && saved->has_value());
  const auto gaps = missing(**saved);
  std::uint64_t saved_done = 0;
  for (const auto& s : (*saved)->segments) saved_done += s.done;
  EXPECT_GE(saved_done, 5 * MiB);
  EXPECT_LT(saved_done, size);
  EXPECT_EQ(first.downloaded.load(), saved_done);

  const std::size_t before = request_count(server_, path);
  o.throttle = nullptr;
  Progress second;
  auto done = download(client_, url, dir_.path(), o, CancelToken(), second);
  ASSERT_TRUE(done.ok()) << engine_error_text(done.error());
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(read_file(**done) == expected_body(size));
  EXPECT_EQ(second.downloaded.load(), size);
  EXPECT_FALSE(fs::exists(dir_ / "r.bin.part.json"));

  // Every byte asked for was missing, and every missing byte was asked for.
  const auto asked = ranges_asked(server_, path, before);
  for (const auto& a : asked) {
    const bool inside = std::any_of(gaps.begin(), gaps.end(), [&](auto& g) { return a.start >= g.start && a.end <= g.end; });
    EXPECT_TRUE(inside) << a.start << "-" << a.end;
  }
  const auto got = merged(asked);
  ASSERT_EQ(got.size(), gaps.size());
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_EQ(got[i].start, gaps[i].start);
    EXPECT_EQ(got[i].end, gaps[i].end);
  }
}

TEST_F(ResumeTest, EveryMismatchStartsAfresh) {
  const std::uint64_t size = 3 * MiB;
  const std::string etag = "\"v1\"";
  const std::string lm = "Mon, 01 Jan 2024 00:00:00 GMT";
  const std::string query = fmt::format("?size={}&etag=%22v1%22&lm=Mon,%2001%20Jan%202024%2000:00:00%20GMT", size);
  struct Case {
    const char* name;
    bool resumed;
    std::function<void(State&)> record;
    std::function<void(const fs::path& part)> part;
  };
  auto none = [](State&) {};
  auto intact = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"match", true, none, intact},
      {"url", false, [](State& s) { s.url += "?other"; }, intact},
      {"size", false, [](State& s) { s.size += 1; }, intact},
      {"etag", false, [](State& s) { s.etag = "\"v0\""; }, intact},
      {"etag_absent", false, [](State& s) { s.etag.reset(); }, intact},
      {"lm", false, [](State& s) { s.last_modified = "Sun, 31 Dec 2023 00:00:00 GMT"; }, intact},
      {"lm_absent", false, [](State& s) { s.last_modified.reset(); }, intact},
      {"part_short", false, none, [](const fs::path& p) { fs::resize_file(p, 3 * MiB - 1); }},
      {"part_missing", false, none, [](const fs::path& p) { fs::remove(p); }},
      {"gap", false, [](State& s) { s.segments.erase(s.segments.begin() + 1); }, intact},
      {"overdone", false, [](State& s) { s.segments[0].done += 1; }, intact},
      {"garbage", false, nullptr, intact},
      // The record belongs to one data file: not to one made anew under its
      // name, nor to any other; one from before records named their data
      // file is dropped once.
      {"older_record", false, [](State& s) { s.part.reset(); }, intact},
      {"other_inode", false, [](State& s) { s.part->inode += 1; }, intact},
      {"other_birth", false, [](State& s) { s.part->birth_ns = s.part->birth_ns.value_or(0) + 1; }, intact},
      {"part_made_anew", false, none,
       [](const fs::path& p) {
         fs::copy_file(p, p.string() + ".copy");
         fs::rename(p.string() + ".copy", p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = fmt::format("{}.bin", c.name);
    const std::string url = server_.url("/mismatch/" + name + query);
    // A record that claims the whole file, over a part file of garbage.
    State s;
    s.url = parse_download_url(url)->text;
    s.size = size;
    s.etag = etag;
    s.last_modified = lm;
    s.segments = {{0, MiB - 1, MiB}, {MiB, 2 * MiB - 1, MiB}, {2 * MiB, 3 * MiB - 1, MiB}};
    const fs::path part = dir_ / (name + ".part");
    const fs::path json = dir_ / (name + ".part.json");
    test::write_file(part, std::string(size, 'X'));
    s.part = identity_of(part);
    if (c.record) {
      c.record(s);
      ASSERT_TRUE(save_state(json, s).ok());
    } else {
      test::write_file(json, "{\"url\":");
    }
    c.part(part);
    Progress progress;
    DownloadOptions o;
    o.retry_delay = 1ms;
    auto r = download(client_, url, dir_.path(), o, CancelToken(), progress);
    ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
    const std::string content = read_file(**r);
    if (c.resumed) {
      // Trusted as it stood: nothing but the probe was asked for.
      EXPECT_TRUE(content == std::string(size, 'X'));
      EXPECT_EQ(request_count(server_, "/mismatch/" + name), 1u);
    } else {
      EXPECT_TRUE(content == expected_body(size));
    }
  }
}

// Wherever a run gets its data file (made now, an own one of another
// length resized, one open to others replaced by a new one), the record it
// leaves names that file, and the next run resumes from it.
TEST_F(ResumeTest, RecordNamesTheDataFileOfEveryStart) {
  const std::uint64_t size = 4 * MiB;
  struct Case {
    const char* name;
    std::function<void(const fs::path& part, const fs::path& record, const std::string& url)> before;
  };
  const std::vector<Case> cases = {
      {"fresh", [](const fs::path&, const fs::path&, const std::string&) {}},
      {"short_part", [](const fs::path& part, const fs::path&, const std::string&) {
         test::write_file(part, std::string(1000, 'X'));
       }},
      {"part_open_to_others", [&](const fs::path& part, const fs::path& record, const std::string& url) {
         test::write_file(part, std::string(size, 'X'));
         fs::permissions(part, fs::perms(0666));
         State claim;
         claim.url = parse_download_url(url)->text;
         claim.size = size;
         claim.segments = {{0, size - 1, size}};
         claim.part = identity_of(part);
         ASSERT_TRUE(save_state(record, claim).ok());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fmt::format("/every/{}.bin", c.name);
    const std::string url = server_.url(fmt::format("{}?size={}", path, size));
    const fs::path part = dir_ / fmt::format("{}.bin.part", c.name);
    const fs::path record = dir_ / fmt::format("{}.bin.part.json", c.name);
    c.before(part, record, url);

    DownloadOptions o;
    o.adaptive = false;
    o.connections = 2;
    o.retry_delay = 1ms;
    o.throttle = std::make_shared<Throttle>(4 * MiB);
    Progress first;
    auto r = pause_after(url, o, MiB, first);
    ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
    ASSERT_FALSE(r->has_value());
    auto saved = load_state(record);
    ASSERT_TRUE(saved.ok() && saved->has_value());
    EXPECT_EQ((*saved)->part, identity_of(part));
    std::uint64_t saved_done = 0;
    for (const auto& seg : (*saved)->segments) saved_done += seg.done;
    ASSERT_GE(saved_done, MiB);

    const std::size_t before = request_count(server_, path);
    o.throttle = nullptr;
    Progress second;
    auto done = download(client_, url, dir_.path(), o, CancelToken(), second);
    ASSERT_TRUE(done.ok()) << engine_error_text(done.error());
    ASSERT_TRUE(done->has_value());
    EXPECT_TRUE(read_file(**done) == expected_body(size));
    std::uint64_t asked = 0;
    for (const auto& a : merged(ranges_asked(server_, path, before))) asked += a.end - a.start + 1;
    EXPECT_EQ(asked, size - saved_done) << "the second run did not resume";
  }
}

// A record that cannot be read for want of a descriptor says nothing about
// the record: it is kept as it is, the attempt fails with the system's
// reason, and the next attempt resumes from it.
TEST_F(ResumeTest, RecordUnreadableForWantOfDescriptorsIsKept) {
  const std::uint64_t size = 4 * MiB;
  const std::string path = "/emfile/e.bin";
  const std::string url = server_.url(fmt::format("{}?size={}", path, size));
  const fs::path record = dir_ / "e.bin.part.json";
  DownloadOptions o;
  o.adaptive = false;
  o.connections = 2;
  o.retry_delay = 1ms;
  o.throttle = std::make_shared<Throttle>(4 * MiB);
  {
    Progress first;
    auto r = pause_after(url, o, MiB, first);
    ASSERT_TRUE(r.ok() && !r->has_value());
  }
  const std::string saved_text = read_file(record);
  auto saved = state_from_json(saved_text);
  ASSERT_TRUE(saved.ok());
  std::uint64_t saved_done = 0;
  for (const auto& seg : saved->segments) saved_done += seg.done;
  ASSERT_GE(saved_done, MiB);

  o.throttle = nullptr;
  auto parsed = parse_download_url(url);
  ASSERT_TRUE(parsed.ok());
  auto probe = probe_url(client_, parsed->text, HeaderMap{}, nullptr);
  ASSERT_TRUE(probe.ok());
  auto folder = open_folder_plainly(dir_.path());
  ASSERT_TRUE(folder.ok());
  Progress second;
  TransferInputs in;
  in.client = client_;
  in.url = parsed->text;
  in.headers = std::make_shared<const HeaderMap>();
  in.options = &o;
  in.progress = &second;
  in.probe = *probe;
  in.folder = &*folder;
  in.part_name = "e.bin.part";
  in.state_name = "e.bin.part.json";
  in.size = size;
  // Nothing may be taken for a bad record meanwhile.
  auto said = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto logger = std::make_shared<spdlog::logger>("corv_core::engine", said);
  logger->set_level(spdlog::level::warn);
  spdlog::register_logger(logger);
  // Every descriptor but one taken: the data file gets it, the record none.
  test::FullTable table(512, 1);
  ASSERT_TRUE(table.filled());
  auto end = run_transfer(in);
  table.release();
  spdlog::drop("corv_core::engine");
  const auto lines = said->last_formatted();
  EXPECT_TRUE(lines.empty()) << lines.front();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().kind, EngineError::Kind::Disk);
  EXPECT_EQ(end.error().os_errno, EMFILE);
  EXPECT_EQ(read_file(record), saved_text);

  const std::size_t before = request_count(server_, path);
  Progress third;
  auto done = download(client_, url, dir_.path(), o, CancelToken(), third);
  ASSERT_TRUE(done.ok()) << engine_error_text(done.error());
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(read_file(**done) == expected_body(size));
  std::uint64_t asked = 0;
  for (const auto& a : merged(ranges_asked(server_, path, before))) asked += a.end - a.start + 1;
  EXPECT_EQ(asked, size - saved_done) << "the saved progress was not reused";
}

// In a folder that another local user may write to (0777, not sticky), work
// files under the download's names may be theirs, or open to them: neither
// their bytes nor their record is ever used, nor are their files touched (a
// file of theirs holds its name: the download goes under the next one), and
// what gets the final name is always this user's own file with the server's
// bytes.
TEST_F(ResumeTest, WorkFilesOfAnotherUserAreNeverUsed) {
  test::LocalUser other;
  if (!other.available()) GTEST_SKIP() << "no second local user: " << other.why_not();
  const std::uint64_t size = 3 * MiB;
  struct Case {
    const char* name;
    const char* query;
    bool part_by_other;    // else the part file is this user's
    bool record_by_other;  // else the record is this user's
    bool part_open;        // mode 0666
    const char* finishes_as;
  };
  const std::vector<Case> cases = {
      {"other_part_and_record", "", true, true, true, "other_part_and_record (1).bin"},
      {"other_part_single_stream", "&ranges=0", true, true, true, "other_part_single_stream (1).bin"},
      {"other_record_own_part", "", false, true, false, "other_record_own_part (1).bin"},
      {"own_files_open_to_others", "", false, false, true, "own_files_open_to_others.bin"},
  };
  fs::permissions(dir_.path(), fs::perms::all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = fmt::format("{}.bin", c.name);
    const std::string url = server_.url(fmt::format("/shared/{}?size={}{}", name, size, c.query));
    const fs::path part = dir_ / (name + ".part");
    const fs::path record = dir_ / (name + ".part.json");
    // A record that claims every byte, over a part file of garbage.
    State claim;
    claim.url = parse_download_url(url)->text;
    claim.size = size;
    claim.segments = {{0, size - 1, size}};
    const fs::path staged = dir_ / (name + ".staged");
    test::write_file(staged, state_to_json(claim));
    test::write_file(dir_ / (name + ".garbage"), std::string(size, 'X'));
    const std::string mode = c.part_open ? "666" : "644";
    const auto q = [](const fs::path& p) { return test::sh_quote(p.string()); };
    if (c.part_by_other) {
      ASSERT_TRUE(other.sh("cp " + q(dir_ / (name + ".garbage")) + " " + q(part) + " && chmod " + mode + " " + q(part)));
    } else {
      fs::copy_file(dir_ / (name + ".garbage"), part);
      fs::permissions(part, c.part_open ? fs::perms(0666) : fs::perms(0644));
    }
    if (c.record_by_other) {
      ASSERT_TRUE(other.sh("cp " + q(staged) + " " + q(record) + " && chmod 666 " + q(record)));
    } else {
      fs::copy_file(staged, record);
      fs::permissions(record, fs::perms(0666));
    }
    const std::string record_text = read_file(record);

    Progress progress;
    DownloadOptions o;
    o.retry_delay = 1ms;
    auto r = download(client_, url, dir_.path(), o, CancelToken(), progress);
    if (!r.ok() || !r->has_value()) {
      ADD_FAILURE() << (r.ok() ? "cancelled" : engine_error_text(r.error()));
      continue;
    }
    EXPECT_EQ(**r, dir_ / c.finishes_as);
    EXPECT_TRUE(read_file(**r) == expected_body(size));
    struct stat st {};
    ASSERT_EQ(::stat((**r).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 022, 0u);
    // Their files were neither written to nor taken over.
    for (const auto& [theirs, by_other, bytes] :
         {std::tuple{part, c.part_by_other, std::string(size, 'X')}, std::tuple{record, c.record_by_other, record_text}}) {
      if (!by_other) continue;
      ASSERT_EQ(::stat(theirs.c_str(), &st), 0) << theirs;
      EXPECT_EQ(st.st_uid, other.uid()) << theirs;
      EXPECT_TRUE(read_file(theirs) == bytes) << theirs;
    }
  }
}

// A process killed at any moment of a segmented download leaves a record
// that the next run can trust: the file always ends byte for byte right.
TEST_F(ResumeTest, KilledProcessResumesToTheRightFile) {
  const std::uint64_t size = 24 * MiB + 7;
  const std::string url = server_.url(fmt::format("/kill/k.bin?size={}&etag=%22k%22", size));
  const std::vector<std::string> argv = {CORV_FETCH_DRIVER, url, dir_.path().string(), "4",
                                         std::to_string(6 * MiB)};
  auto saved_done = [&]() -> std::optional<std::uint64_t> {
    auto saved = load_state(dir_ / "k.bin.part.json");
    if (!saved.ok() || !saved->has_value()) return std::nullopt;
    std::uint64_t done = 0;
    for (const auto& s : (*saved)->segments) done += s.done;
    return done;
  };
  auto running = [](pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  };
  std::uint64_t last_done = 0;
  int progressed = 0;
  for (const auto delay : {250ms, 600ms, 150ms, 900ms, 400ms}) {
    test::Process p(argv, false, true);
    // Each kill lands `delay` after this run first saved new progress, so it
    // falls inside the transfer however slowly a loaded (or sanitised) build
    // starts up.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (running(p.pid()) && saved_done().value_or(0) <= last_done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(delay);
    ::kill(p.pid(), SIGKILL);
    p.wait();
    if (auto done = saved_done(); done && *done > last_done) {
      ++progressed;
      last_done = *done;
    }
  }
  EXPECT_GE(progressed, 2);  // the kills did land in the middle of the transfer
  ASSERT_EQ(test::run_program(argv), 0);
  EXPECT_TRUE(read_file(dir_ / "k.bin") == expected_body(size));
  EXPECT_FALSE(fs::exists(dir_ / "k.bin.part.json"));
}

}  // namespace
}  // namespace corv
