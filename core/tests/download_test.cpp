// download(): both roads end to end against the fixture server.
#include "corv/download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <thread>

#include "corv/resume_state.hpp"
#include "support/eventually.hpp"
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

HttpClientHandle make_client(std::chrono::milliseconds read_timeout = 10s) {
  ClientOptions o;
  o.read_timeout = read_timeout;
  o.connect_timeout = 5s;
  auto c = build_client(o);
  EXPECT_TRUE(c.ok());
  return *c;
}

DownloadOptions fast_options() {
  DownloadOptions o;
  o.retry_delay = 1ms;
  return o;
}

// One server for the suite; each test uses its own paths, so logs and
// counters never mix.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    no_proxy_ = new test::NoProxyEnv();
    server_ = new TestHttpServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete no_proxy_;
  }

  std::string url(const std::string& path_and_query) const { return server_->url(path_and_query); }

  // The logged requests whose path starts with the given one.
  static std::vector<nlohmann::json> requests(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (auto& r : nlohmann::json::parse(server_->log_json()))
      if (r["path"].get<std::string>().rfind(path, 0) == 0) out.push_back(r);
    return out;
  }
  static std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
    for (auto& h : request["headers"])
      if (h[0] == name) return h[1].get<std::string>();
    return std::nullopt;
  }

  Result<std::optional<fs::path>, EngineError> get(const std::string& u, const DownloadOptions& o,
                                                    const CancelToken& token = CancelToken()) {
    return download(client_, u, dir_.path(), o, token, progress_);
  }

  static inline TestHttpServer* server_ = nullptr;
  static inline test::NoProxyEnv* no_proxy_ = nullptr;
  HttpClientHandle client_ = make_client();
  TempDir dir_;
  Progress progress_;
};

TEST_F(DownloadTest, SegmentedFilesHashRight) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::size_t connections;
    bool adaptive;
  };
  for (const Case c : {Case{"a", 3 * MiB + 17, 8, false}, Case{"b", 1'000'000, 8, false},
                       Case{"c", 5 * MiB, 1, false}, Case{"d", 12 * MiB + 3, 8, true},
                       // many workers on small segments: 32 pieces of 256 KiB
                       Case{"e", 8 * MiB, 32, false}}) {
    SCOPED_TRACE(c.name);
    DownloadOptions o = fast_options();
    o.connections = c.connections;
    o.adaptive = c.adaptive;
    auto r = get(url(fmt::format("/seg/{}.bin?size={}&etag=%22v1%22", c.name, c.size)), o);
    ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, dir_ / fmt::format("{}.bin", c.name));
    EXPECT_TRUE(read_file(**r) == expected_body(c.size));
    EXPECT_EQ(progress_.downloaded.load(), c.size);
    EXPECT_EQ(progress_.total.load(), c.size);
    EXPECT_FALSE(fs::exists(dir_ / fmt::format("{}.bin.part", c.name)));
    EXPECT_FALSE(fs::exists(dir_ / fmt::format("{}.bin.part.json", c.name)));
    // Every ranged request asks for identity encoding and a range.
    for (auto& req : requests(fmt::format("/seg/{}.bin", c.name))) {
      EXPECT_EQ(header(req, "Accept-Encoding"), std::optional<std::string>("identity"));
      EXPECT_TRUE(header(req, "Range"));
    }
  }
}

TEST_F(DownloadTest, NonAdaptiveStartsOneWorkerPerPlannedSegment) {
  DownloadOptions o = fast_options();
  o.adaptive = false;
  o.connections = 8;
  // 1,000,000 bytes: four segments; no piece has 2 MiB to split.
  ASSERT_TRUE(get(url("/plan/four.bin?size=1000000"), o).ok());
  std::vector<std::string> ranges;
  for (auto& req : requests("/plan/four.bin")) ranges.push_back(*header(req, "Range"));
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-0", "bytes=0-249999", "bytes=250000-499999",
                                              "bytes=500000-749999", "bytes=750000-999999"}));
}

TEST_F(DownloadTest, SingleStreamWithoutRangesOrSize) {
  struct Case {
    const char* name;
    const char* query;
    std::uint64_t size;
    std::uint64_t total;
  };
  for (const Case c : {Case{"noranges", "size=300000&ranges=0", 300000, 300000},
                       Case{"nolength", "size=200000&ranges=0&nolength=1", 200000, 0},
                       Case{"empty", "size=0", 0, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string name = fmt::format("{}.bin", c.name);
    // A record from an earlier segmented attempt goes away.
    test::write_file(dir_ / (name + ".part.json"), "{}");
    auto r = get(url(fmt::format("/single/{}?{}", name, c.query)), fast_options());
    ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
    EXPECT_TRUE(read_file(**r) == expected_body(c.size));
    EXPECT_EQ(progress_.total.load(), c.total);
    EXPECT_EQ(progress_.downloaded.load(), c.size);
    EXPECT_FALSE(fs::exists(dir_ / (name + ".part.json")));
    auto reqs = requests("/single/" + name);
    ASSERT_EQ(reqs.size(), 2u);  // probe, then one GET without Range
    EXPECT_FALSE(header(reqs[1], "Range"));
    EXPECT_EQ(header(reqs[1], "Accept-Encoding"), std::optional<std::string>("identity"));
  }
}

TEST_F(DownloadTest, RetriesAndGivesUp) {
  struct Case {
    const char* name;
    const char* query;
    std::uint32_t max_retries;
    std::optional<std::string> error;  // absent: the download succeeds
    std::uint64_t size;
  };
  const std::vector<Case> cases = {
      // single stream: the probe passes (request 1), then 503s
      {"s503ok", "size=5000&ranges=0&fail=3&fail_probe=0", 5, std::nullopt, 5000},
      {"s503out", "size=5000&ranges=0&fail=100&fail_probe=0", 3, "O servidor respondeu com o status 503", 5000},
      {"s404", "size=5000&ranges=0&fail=100&fail_probe=0&fail_status=404", 3,
       "O servidor respondeu com o status 404", 5000},
      {"s429", "size=5000&ranges=0&fail=100&fail_probe=0&fail_status=429", 0,
       "O servidor respondeu com o status 429", 5000},
      {"g503ok", "size=3000000&fail=3&fail_probe=0", 5, std::nullopt, 3000000},
      {"g416", "size=3000000&fail=100&fail_probe=0&fail_status=416", 5, "O servidor respondeu com o status 416",
       3000000},
      // bodies cut short, then whole
      {"scut", "size=400000&ranges=0&cut=100000&cut_times=2", 5, std::nullopt, 400000},
      {"gcut", "size=3000000&cut=100000&cut_times=4", 5, std::nullopt, 3000000},
      {"gcutout", "size=3000000&cut=100000", 0, "", 3000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadOptions o = fast_options();
    o.max_retries = c.max_retries;
    o.adaptive = false;
    auto r = get(url(fmt::format("/retry/{}.bin?{}", c.name, c.query)), o);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
      EXPECT_TRUE(read_file(**r) == expected_body(c.size));
    } else {
      ASSERT_FALSE(r.ok());
      if (!c.error->empty()) EXPECT_EQ(engine_error_text(r.error()), *c.error);
      else EXPECT_TRUE(is_retryable(r.error())) << engine_error_text(r.error());
    }
  }
}

TEST_F(DownloadTest, RetriesAreCounted) {
  struct Case {
    const char* name;
    const char* query;
    std::uint32_t max_retries;
    std::size_t requests;  // probe included
  };
  for (const Case c : {Case{"a", "fail=100&fail_probe=0", 3, 5}, Case{"b", "fail=100&fail_probe=0", 0, 2},
                       Case{"c", "fail=100&fail_probe=0&fail_status=404", 3, 2},
                       Case{"d", "fail=100", 3, 1}}) {  // a failed probe is never retried
    SCOPED_TRACE(c.name);
    DownloadOptions o = fast_options();
    o.max_retries = c.max_retries;
    auto r = get(url(fmt::format("/count/{}.bin?size=100&ranges=0&{}", c.name, c.query)), o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(requests(fmt::format("/count/{}.bin", c.name)).size(), c.requests);
    // A failed status creates no "{}.part".
    EXPECT_FALSE(fs::exists(dir_ / fmt::format("{}.bin.part", c.name)));
  }
}

TEST_F(DownloadTest, StallIsANetworkErrorButATrickleIsNot) {
  client_ = make_client(300ms);
  DownloadOptions o = fast_options();
  o.max_retries = 0;
  auto stalled = get(url("/stall/a.bin?size=100000&ranges=0&stall=3000&stall_after=1000"), o);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, EngineError::Kind::Network);
  auto stalled_seg = get(url("/stall/b.bin?size=3000000&stall=3000&stall_after=1000"), o);
  ASSERT_FALSE(stalled_seg.ok());
  EXPECT_EQ(stalled_seg.error().kind, EngineError::Kind::Network);
  // 20 pieces 100 ms apart: 2 s in all, never 300 ms of silence.
  auto trickle = get(url("/stall/c.bin?size=2000&ranges=0&trickle=100&trickle_bytes=100"), o);
  ASSERT_TRUE(trickle.ok()) << engine_error_text(trickle.error());
  EXPECT_TRUE(read_file(**trickle) == expected_body(2000));
}

TEST_F(DownloadTest, RangeAnswersOfAnotherPlaceOrVersionAreNeverWritten) {
  struct Case {
    const char* name;
    const char* query;
  };
  for (const Case c : {Case{"start", "wrong_start=1"}, Case{"total", "wrong_total=1"},
                       Case{"etag", "etag=%22a%22&etag2=%22b%22"},
                       Case{"lm", "lm=Mon,%2001%20Jan%202024%2000:00:00%20GMT&lm2=Tue,%2002%20Jan%202024%2000:00:00%20GMT"}}) {
    SCOPED_TRACE(c.name);
    DownloadOptions o = fast_options();
    o.adaptive = false;
    o.connections = 2;
    auto r = get(url(fmt::format("/version/{}.bin?size=600000&{}", c.name, c.query)), o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineError::Kind::RangeIgnored);
    EXPECT_EQ(progress_.downloaded.load(), 0u);
    // Not retried: the probe and one request per started worker.
    EXPECT_LE(requests(fmt::format("/version/{}.bin", c.name)).size(), 3u);
  }
}

// What reaches the server: the request line's path, the Host header and the
// credentials of an address written the way a browser accepts it.
TEST_F(DownloadTest, AddressesReachTheServerAsABrowserSendsThem) {
  const std::string port = std::to_string(server_->port());
  struct Case {
    std::string address;
    std::string path;
    std::string host;
    std::optional<std::string> authorization;
    std::string query = "?size=1000";       // appended to the address
    std::string sent_query = "?size=1000";  // as the request line carries it
  };
  const std::vector<Case> cases = {
      {"http:\\\\127.0.0.1:" + port + "\\u\\bs.bin", "/u/bs.bin", "127.0.0.1:" + port, std::nullopt},
      {"http://127.0.0.1:" + port + "/u/x/%2e%2E/dots.bin", "/u/dots.bin", "127.0.0.1:" + port, std::nullopt},
      {"http://LOCALHOST:" + port + "/u/upper.bin", "/u/upper.bin", "localhost:" + port, std::nullopt},
      // "a b" with an empty password, in Basic form.
      {"http://a b@127.0.0.1:" + port + "/u/user.bin", "/u/user.bin", "127.0.0.1:" + port, "Basic YSBiOg=="},
      // Names under "localhost" reach the loopback address whatever their
      // spelling; the server sees their ASCII form.
      {"http://b\xc3\xbc" "cher.localhost:" + port + "/u/idn.bin", "/u/idn.bin", "xn--bcher-kva.localhost:" + port,
       std::nullopt},
      {"http://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f"
       "\xef\xbd\x93\xef\xbd\x94:" + port + "/u/wide.bin",
       "/u/wide.bin", "localhost:" + port, std::nullopt},
      {"http://127.0.0.1.:" + port + "/u/dot.bin", "/u/dot.bin", "127.0.0.1:" + port, std::nullopt},
      {"http://127.0.0.1:" + port + "/u/query.bin", "/u/query.bin", "127.0.0.1:" + port, std::nullopt,
       "?size=1000&q='{x}'", "?size=1000&q=%27{x}%27"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    DownloadOptions o = fast_options();
    o.connections = 1;
    auto r = get(c.address + c.query, o);
    ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
    EXPECT_TRUE(read_file(**r) == expected_body(1000));
    const auto sent = requests(c.path);
    ASSERT_GE(sent.size(), 2u);  // the probe and the download
    for (const auto& req : sent) {
      EXPECT_EQ(req["path"].get<std::string>(), c.path + c.sent_query);
      EXPECT_EQ(header(req, "Host"), c.host);
      EXPECT_EQ(header(req, "Authorization"), c.authorization);
    }
  }
}

TEST_F(DownloadTest, RangeAnswersWithAnUnknownTotalAreAccepted) {
  struct Case {
    const char* name;
    const char* query;
    bool segmented;
  };
  // "bytes a-b/*": the probe learns no size and one stream fetches the file;
  // when only later answers leave the total out, the ranges still serve.
  for (const Case c : {Case{"all", "unknown_total=1", false}, Case{"later", "unknown_total=later", true}}) {
    SCOPED_TRACE(c.name);
    DownloadOptions o = fast_options();
    o.adaptive = false;
    o.connections = 4;
    auto r = get(url(fmt::format("/unknown/{}.bin?size=600000&{}", c.name, c.query)), o);
    ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
    EXPECT_TRUE(read_file(**r) == expected_body(600000));
    const auto sent = requests(fmt::format("/unknown/{}.bin", c.name));
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(header(sent[1], "Range").has_value(), c.segmented);
  }
}

TEST_F(DownloadTest, SingleStreamStopsWhenTheBodyPassesTheAnnouncedSize) {
  // The client hands the body over in reads of at most this much.
  constexpr std::uint64_t kOneRead = 128 * 1024;
  struct Case {
    const char* name;
    const char* query;
    std::uint64_t announced;
  };
  for (const Case c : {// The probe announces 100,000 bytes; the body then never ends.
                       Case{"a", "size=100000&ranges=0&endless=1", 100000},
                       // The probe is answered 416 (an empty file); the body is not empty.
                       Case{"b", "size=0&endless=1", 0}}) {
    SCOPED_TRACE(c.name);
    DownloadOptions o = fast_options();
    o.max_retries = 0;
    auto r = get(url(fmt::format("/endless/{}.bin?{}", c.name, c.query)), o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineError::Kind::SizeMismatch);
    EXPECT_FALSE(fs::exists(dir_ / fmt::format("{}.bin", c.name)));
    // It stops at the first read past the size, and names the length of
    // the file it leaves.
    const auto kept = fs::file_size(dir_ / fmt::format("{}.bin.part", c.name));
    EXPECT_GT(kept, c.announced);
    EXPECT_LE(kept, c.announced + kOneRead);
    EXPECT_EQ(engine_error_text(r.error()),
              fmt::format("Tamanho final incorreto: esperado {} bytes, obtido {} bytes", c.announced, kept));
  }
}

TEST_F(DownloadTest, CancelledBeforeAnythingReturnsNothing) {
  CancelToken token;
  token.cancel();
  DownloadOptions o = fast_options();
  auto r = get(url("/cancel/a.bin?size=3000000"), o, token);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  auto s = get(url("/cancel/b.bin?size=3000&ranges=0"), o, token);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->has_value());
}

TEST_F(DownloadTest, CancelDuringBackOffReturnsNothingPromptly) {
  DownloadOptions o = fast_options();
  o.retry_delay = 20s;
  CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    token.cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  // Every GET is cut short: the second attempt waits 20 s, unless cancelled.
  auto r2 = get(url("/cancel/backoff2.bin?size=3000&ranges=0&cut=10"), o, token);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_TRUE(r2.ok());
  EXPECT_FALSE(r2->has_value());
}

// While a download runs, the same address again is refused: its files are
// in use. Another address of the same file name holds no claim on them: it
// finishes beside the first under the next free name.
TEST_F(DownloadTest, SecondDownloadOfTheSameNameWhileTheFirstRuns) {
  DownloadOptions slow = fast_options();
  slow.adaptive = false;
  slow.connections = 2;
  slow.throttle = std::make_shared<Throttle>(4 * MiB);
  CancelToken token;
  Progress first_progress;
  std::optional<Result<std::optional<fs::path>, EngineError>> first;
  const std::string u = url("/lock/same.bin?size=4000000");
  std::atomic<bool> returned{false};
  std::thread t([&] {
    first.emplace(download(client_, u, dir_.path(), slow, token, first_progress));
    returned = true;
  });
  while ((first_progress.downloaded.load() == 0 || !fs::exists(dir_ / "same.bin.part.json")) && !returned) {
    std::this_thread::sleep_for(5ms);
  }
  auto again = get(u, fast_options());
  auto other = get(url("/other/same.bin?size=5000&ranges=0"), fast_options());
  t.join();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, EngineError::Kind::Disk);
  EXPECT_NE(engine_error_text(again.error()).find("já está sendo usado por outro download"), std::string::npos);
  ASSERT_TRUE(other.ok()) << engine_error_text(other.error());
  EXPECT_EQ(**other, dir_ / "same (1).bin");
  EXPECT_TRUE(read_file(**other) == expected_body(5000));
  ASSERT_TRUE(first->ok()) << engine_error_text(first->error());
  EXPECT_EQ(***first, dir_ / "same.bin");
  EXPECT_TRUE(read_file(***first) == expected_body(4000000));
}

// A link under a work file's name is no work file of the download's: it is
// neither followed nor replaced, and holds its name.
TEST_F(DownloadTest, PartFileLinkIsNeverFollowed) {
  const fs::path target = dir_ / "victim.txt";
  test::write_file(target, "keep me");
  fs::create_symlink(target, dir_ / "link.bin.part");
  for (const char* q : {"/link.bin?size=3000000", "/link.bin?size=3000&ranges=0"}) {
    auto r = get(url(q), fast_options());
    ASSERT_TRUE(r.ok()) << q << ": " << engine_error_text(r.error());
    EXPECT_EQ(**r, dir_ / "link (1).bin") << q;
    fs::remove(**r);
  }
  EXPECT_EQ(fs::read_symlink(dir_ / "link.bin.part"), target);
  EXPECT_EQ(read_file(target), "keep me");
}

// Once every byte is in, a record that cannot be saved (a folder under its
// name) does not fail the download: it is only wanted for a resume.
TEST_F(DownloadTest, UnsavableRecordFailsNoCompleteDownload) {
  fs::create_directory(dir_ / "unsaved.bin.part.json");
  DownloadOptions o = fast_options();
  o.work_name = "unsaved.bin";
  auto r = get(url("/unsaved.bin?size=300000"), o);
  ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, dir_ / "unsaved.bin");
  EXPECT_TRUE(read_file(**r) == expected_body(300000));
  EXPECT_TRUE(fs::is_directory(dir_ / "unsaved.bin.part.json"));
}

TEST_F(DownloadTest, BadUrlOrHeaderFailsBeforeAnyRequest) {
  EXPECT_EQ(engine_error_text(get("ftp://127.0.0.1/x", fast_options()).error()),
            "URL inválida: esquema não suportado: ftp");
  DownloadOptions o = fast_options();
  o.headers = {{"X-A", "line\nbreak"}};
  EXPECT_EQ(engine_error_text(get(url("/hdr/x.bin"), o).error()), "Cabeçalho inválido: X-A");
  EXPECT_TRUE(requests("/hdr/").empty());
}

TEST_F(DownloadTest, ItemHeadersGoWithEveryRequest) {
  DownloadOptions o = fast_options();
  o.headers = {{"X-Token", "abc"}, {"X-Token", "def"}, {"X-Empty", ""}};
  ASSERT_TRUE(get(url("/hdr/y.bin?size=3000000"), o).ok());
  for (auto& req : requests("/hdr/y.bin")) EXPECT_EQ(header(req, "X-Token"), std::optional<std::string>("abc"));
}

TEST_F(DownloadTest, AdaptiveStaysWithinItsConnections) {
  server_->reset();
  DownloadOptions o = fast_options();
  o.connections = 3;
  auto r = get(url("/adaptive/a.bin?size=12000000"), o);
  ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
  EXPECT_TRUE(read_file(**r) == expected_body(12000000));
  const auto stats = nlohmann::json::parse(server_->stats_json());
  EXPECT_GE(stats["peak"].get<int>(), 2);
  EXPECT_LE(stats["peak"].get<int>(), 3);
}

TEST_F(DownloadTest, ChecksumAndWishedName) {
  DownloadOptions o = fast_options();
  o.file_name = "../../escape.bin";
  o.expected_sha256 = std::string(64, 'A');
  auto bad = get(url("/sum/a.bin?size=3000000"), o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, EngineError::Kind::ChecksumMismatch);
  EXPECT_EQ(bad.error().expected_digest, std::string(64, 'a'));
  // The data stays for a look, under the wished name made safe.
  EXPECT_TRUE(fs::exists(dir_ / "escape.bin.part"));
  o.expected_sha256 = bad.error().obtained_digest;
  for (char& c : *o.expected_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto ok = get(url("/sum/a.bin?size=3000000"), o);
  ASSERT_TRUE(ok.ok()) << engine_error_text(ok.error());
  EXPECT_EQ(**ok, dir_ / "escape.bin");
  EXPECT_TRUE(read_file(**ok) == expected_body(3000000));
  // A second download of the same name gets a free one.
  o.expected_sha256.reset();
  auto again = get(url("/sum/a.bin?size=3000000"), o);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(**again, dir_ / "escape (1).bin");
}

TEST(DownloadTls, SegmentedOverHttpsWithAPrivateCa) {
  test::NoProxyEnv no_proxy;
  test::TestCa ca;
  TestHttpServer server(ca.server());
  test::ScopedEnv trust("SSL_CERT_FILE", ca.ca_file().string());
  auto client = build_client(ClientOptions{});
  ASSERT_TRUE(client.ok());
  TempDir dir;
  Progress progress;
  DownloadOptions o = fast_options();
  o.adaptive = false;
  auto r = download(*client, server.url("/tls.bin?size=3000000"), dir.path(), o, CancelToken(), progress);
  ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
  EXPECT_TRUE(read_file(**r) == expected_body(3000000));
  TestHttpServer untrusted(ca.untrusted());
  auto bad = download(*client, untrusted.url("/tls.bin?size=3000000"), dir.path(), o, CancelToken(), progress);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, EngineError::Kind::Network);
}

TEST_F(DownloadTest, SlowConnectionAmongFastOnesIsReplaced) {
  // Four connections share 4 MB/s; the first ranged request crawls at
  // 20 KB/s. Left alone its last 2 MiB would take over 100 s.
  DownloadOptions o = fast_options();
  o.adaptive = false;
  o.connections = 4;
  o.throttle = std::make_shared<Throttle>(4'000'000);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = get(url("/slow/a.bin?size=16000000&slow_nth=1&slow_rate=20000"), o);
  ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
  EXPECT_TRUE(read_file(**r) == expected_body(16000000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
}

TEST_F(DownloadTest, ProgressKeepsMovingUnderALowLimit) {
  // 8 KiB/s shared by two connections: each gets half a received piece's
  // worth per second, far less than a write batch. The count must still
  // move several times a second rather than once a batch.
  DownloadOptions o = fast_options();
  o.adaptive = false;
  o.connections = 2;
  o.throttle = std::make_shared<Throttle>(8 * 1024);
  CancelToken token;
  Progress progress;
  std::optional<Result<std::optional<fs::path>, EngineError>> result;
  std::jthread t([&] { result.emplace(download(client_, url("/limited/a.bin?size=2000000"), dir_.path(), o, token, progress)); });
  std::uint64_t seen = 0;
  bool moving = test::eventually([&] { return progress.downloaded.load() > 0; });
  for (int step = 0; moving && step < 8; ++step) {
    seen = progress.downloaded.load();
    moving = test::eventually([&] { return progress.downloaded.load() > seen; }, 1s);
  }
  token.cancel();
  t.join();
  EXPECT_TRUE(moving) << "no progress for a second after " << seen << " bytes";
  ASSERT_TRUE(result->ok()) << engine_error_text(result->error());
  EXPECT_FALSE(result->value().has_value());
  EXPECT_LT(progress.downloaded.load(), 2000000u);
}

TEST(DownloadUrl, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::string> error;
  };
  for (const Case& c : {Case{"http://example.com/a", std::nullopt}, Case{"HTTPS://Example.com/a", std::nullopt},
                       Case{"ftp://example.com/a", "esquema não suportado: ftp"},
                       Case{"file:///etc/passwd", "esquema não suportado: file"},
                       Case{"example.com/a", "relative URL without a base"},
                       Case{"/just/a/path", "relative URL without a base"}, Case{"http://", "empty host"},
                       Case{"http://@/x", "empty host"}, Case{"http://u:p@/x", "empty host"},
                       Case{"http:/@/a@b/", "empty host"}, Case{"http://?x", "empty host"},
                       Case{"http://example.com:99999/", "invalid port number"},
                       Case{"  http://example.com/my file.pdf?q=a b\n", std::nullopt},
                       Case{"http://example.com/caf\xc3\xa9", std::nullopt}}) {
    auto r = parse_download_url(c.text);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_TRUE(r->scheme == "http" || r->scheme == "https");
      EXPECT_EQ(r->host, "example.com");
      EXPECT_EQ(r->text.find_first_of(" \n\x80\xc3"), std::string::npos) << r->text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().kind, EngineError::Kind::InvalidUrl);
      EXPECT_EQ(r.error().text, *c.error) << c.text;
    }
  }
}

TEST(DownloadUrl, NormalisedForms) {
  EXPECT_EQ(parse_download_url("HTTPS://Example.COM/a")->scheme, "https");
  EXPECT_EQ(parse_download_url("http://example.com/my file.pdf")->text, "http://example.com/my%20file.pdf");
  EXPECT_EQ(parse_download_url("http://example.com/caf\xc3\xa9?x=\"1\"")->text,
            "http://example.com/caf%C3%A9?x=%221%22");
  EXPECT_EQ(parse_download_url("http://example.com/a%20b")->text, "http://example.com/a%20b");
}

// Slashes after the scheme lead to the host however many there are, and a NUL
// may never cut the address short when it reaches curl as a C string.
TEST(DownloadUrl, SlashesAfterTheSchemeAndNulBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::optional<std::string> normalised;  // nullopt: refused
  };
  for (const Case& c : {Case{"http:/example.com/caf\xc3\xa9", "http://example.com/caf%C3%A9"},
                        Case{"http:///example.com/a", "http://example.com/a"},
                        Case{"https:\\\\example.com/a", "https://example.com/a"},
                        Case{"http://h/a\0b"s, "http://h/a%00b"},
                        Case{"http://good.example\0.evil.example/x"s, std::nullopt},
                        Case{"http:/h\0/x"s, std::nullopt}}) {
    auto r = parse_download_url(c.text);
    if (c.normalised) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(r->text, *c.normalised);
    } else {
      ASSERT_FALSE(r.ok()) << r->text;
      EXPECT_EQ(r.error().text, "invalid domain character");
    }
  }
}

// The address bar's rules (WHATWG) for what curl reads otherwise or refuses.
TEST(DownloadUrl, ReadAsABrowserDoes) {
  struct Case {
    const char* text;
    const char* normalised;
  };
  for (const Case& c : {
           // Backslashes are slashes, in front of the host and in the path.
           Case{"http:\\\\127.0.0.1:8080\\u\\bs.bin", "http://127.0.0.1:8080/u/bs.bin"},
           Case{"http://h/a\\b/c", "http://h/a/b/c"},
           Case{"http://h\\a\\..\\b", "http://h/b"},
           Case{"http://h/a?x=..\\y#z\\w", "http://h/a?x=..\\y#z\\w"},  // but not in the query or fragment
           // Escaped dots are dot segments.
           Case{"http://h/a/%2e%2e/b", "http://h/b"},
           Case{"http://h/a/.%2E/b", "http://h/b"},
           Case{"http://h/a/%2e./b", "http://h/b"},
           Case{"http://h/a/%2e/b", "http://h/a/b"},
           Case{"http://h/a/b/%2E%2e", "http://h/a/"},
           Case{"http://h/%2e%2e/%2e%2e/etc", "http://h/etc"},
           Case{"http://h/a/%2e%2e?x", "http://h/?x"},
           Case{"http://h/a%2e%2e/b", "http://h/a%2e%2e/b"},  // only whole segments
           Case{"http://h/a?x=%2e%2e/../b", "http://h/a?x=%2e%2e/../b"},
           // User name and password are percent-encoded; empty ones vanish.
           Case{"http://a b@h/", "http://a%20b@h/"},
           Case{"http://us:er:pa ss@h/", "http://us:er%3Apa%20ss@h/"},
           Case{"http://a@b@h/", "http://a%40b@h/"},
           Case{"http://\xc3\xa7@h/", "http://%C3%A7@h/"},
           Case{"http://@h/", "http://h/"},
           Case{"http://:@h/", "http://h/"},
           Case{"http://:pw@h/", "http://:pw@h/"},
           // The host is lower case (path and user name keep theirs).
           Case{"http://LOCALHOST:8080/A", "http://localhost:8080/A"},
           Case{"HTTP://User@Example.COM/Path", "http://User@example.com/Path"},
           Case{"http://LOCAL%48OST/", "http://localhost/"},
           Case{"http://[::FFFF:7F00:1]/", "http://[::ffff:7f00:1]/"},
           // The scheme's own port is not written.
           Case{"http://h:80/", "http://h/"},
           Case{"https://h:443/x", "https://h/x"},
           Case{"https://h:80/x", "https://h:80/x"},
       }) {
    auto r = parse_download_url(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << engine_error_text(r.error());
    EXPECT_EQ(r->text, c.normalised) << c.text;
    // The normal form reads back as itself.
    auto again = parse_download_url(r->text);
    ASSERT_TRUE(again.ok()) << r->text;
    EXPECT_EQ(again->text, r->text);
    EXPECT_EQ(again->host, r->host);
  }
}

// Hosts and queries as a browser's address bar gives them: international
// names in their ASCII form, hosts that end in a number as IPv4 addresses,
// and the query's own percent-encode set ("'" encoded, braces kept).
TEST(DownloadUrl, HostsAndQueriesAsABrowserReadsThem) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: refused
    const char* host_or_error;
  };
  for (const Case& c : {
           Case{"http://b\xc3\xbc" "cher.localhost:8080/x", "http://xn--bcher-kva.localhost:8080/x",
                "xn--bcher-kva.localhost"},
           Case{"http://B%C3%BC" "cher.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
           Case{"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
           // Fullwidth letters and digits (UTS #46 mapping).
           Case{"http://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f"
                "\xef\xbd\x93\xef\xbd\x94:8080/x",
                "http://localhost:8080/x", "localhost"},
           Case{"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x90.\xef\xbc\x90.\xef\xbc\x91/",
                "http://127.0.0.1/", "127.0.0.1"},
           Case{"http://\xc3\x9f.de/", "http://xn--zca.de/", "xn--zca.de"},  // not transitional
           Case{"http://ab--c.de/", "http://ab--c.de/", "ab--c.de"},       // no hyphen checks
           Case{"http://xn--a.de/", nullptr, "invalid international domain name"},
           Case{"http://a\xe2\x80\x8d" "b.de/", nullptr, "invalid international domain name"},  // joiner
           Case{"http://%E2%80%AE.com/", nullptr, "invalid international domain name"},
           Case{"http://a%FFb/", nullptr, "invalid international domain name"},
           Case{"http://a%2Fb/", nullptr, "invalid domain character"},
           Case{"http://a%zz/", nullptr, "invalid domain character"},
           // IPv4: one empty last part dropped; hex and octal parts; fewer parts.
           Case{"http://127.0.0.1.:8080/x", "http://127.0.0.1:8080/x", "127.0.0.1"},
           Case{"http://255.255.255.255./", "http://255.255.255.255/", "255.255.255.255"},
           Case{"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
           Case{"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
           Case{"http://0x7f.0.0.0x1/", "http://127.0.0.1/", "127.0.0.1"},
           Case{"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
           Case{"http://4294967295/", "http://255.255.255.255/", "255.255.255.255"},
           Case{"http://1.2.3.0x/", "http://1.2.3.0/", "1.2.3.0"},
           Case{"http://00/", "http://0.0.0.0/", "0.0.0.0"},
           Case{"http://1.2.3.4../", "http://1.2.3.4../", "1.2.3.4.."},  // a name, not a number
           Case{"http://localhost./", "http://localhost./", "localhost."},
           Case{"http://4294967296/", nullptr, "invalid IPv4 address"},
           Case{"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
           Case{"http://1.2.3.4.5./", nullptr, "invalid IPv4 address"},
           Case{"http://256.1.1.1/", nullptr, "invalid IPv4 address"},
           Case{"http://09.1/", nullptr, "invalid IPv4 address"},
           Case{"http://foo.09/", nullptr, "invalid IPv4 address"},
           Case{"http://a.b.c.0x/", nullptr, "invalid IPv4 address"},
           Case{"http://1..2/", nullptr, "invalid IPv4 address"},
           // The query's set differs from the path's and the fragment's.
           Case{"http://h/a?'{}`x#'{}`", "http://h/a?%27{}`x#'{}%60", "h"},
           Case{"http://h/p'{}`?q'{}", "http://h/p'%7B%7D%60?q%27{}", "h"},
           Case{"http://h/?a b\"<>#x y\"<>`{}", "http://h/?a%20b%22%3C%3E#x%20y%22%3C%3E%60{}", "h"},
           Case{"http://h/?%zz'", "http://h/?%zz%27", "h"},
       }) {
    auto r = parse_download_url(c.text);
    if (c.normalised == nullptr) {
      ASSERT_FALSE(r.ok()) << c.text << " -> " << r->text;
      EXPECT_EQ(r.error().kind, EngineError::Kind::InvalidUrl);
      EXPECT_EQ(r.error().text, c.host_or_error) << c.text;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.text << ": " << engine_error_text(r.error());
    EXPECT_EQ(r->text, c.normalised) << c.text;
    EXPECT_EQ(r->host, c.host_or_error) << c.text;
    auto again = parse_download_url(r->text);
    ASSERT_TRUE(again.ok()) << r->text;
    EXPECT_EQ(again->text, r->text);
  }
}

TEST(DownloadUrl, HeaderMap) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<std::string> bad;
  };
  const std::vector<Case> cases = {
      {{{"X-A", "1"}, {"x-a", "2"}, {"Empty", ""}, {"T", "a\tb"}}, std::nullopt},
      {{{"X-A", "ç"}}, "X-A"},
      {{{"X-A", "a\nb"}}, "X-A"},
      {{{"Bad Name", "v"}}, "Bad Name"},
      {{{"", "v"}}, ""},
      {{{"Ok", "v"}, {"X:Y", "v"}, {"Z", "\x01"}}, "X:Y"},
  };
  for (const auto& c : cases) {
    auto r = build_header_map(c.pairs);
    if (!c.bad) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, c.pairs);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, EngineError::Kind::InvalidHeader);
      EXPECT_EQ(r.error().text, *c.bad);
    }
  }
}

}  // namespace
}  // namespace corv
