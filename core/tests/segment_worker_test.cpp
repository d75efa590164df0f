// The segment worker against a live server: a split while its request runs
// stops it exactly at the new end; consecutive requests share a connection.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <thread>

#include "corv/transfer.hpp"
#include "support/test_server.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(SegmentWorker, RequestSizeFollowsOwnSpeed) {
  struct Case {
    double speed;
    std::uint64_t size;
  };
  for (const Case c : {Case{0, 524'288}, Case{100'000, 524'288}, Case{1'000'000, 4'000'000},
                       Case{1e9, 268'435'456}, Case{1e300, 268'435'456}, Case{-5, 524'288}}) {
    EXPECT_EQ(request_size_for(c.speed), c.size) << c.speed;
  }
}

TEST(SegmentWorker, SplitDuringARequestStopsTheOwnerAtTheNewEnd) {
  test::NoProxyEnv no_proxy;
  test::TestHttpServer server;
  test::TempDir dir;
  const std::uint64_t size = 6 * 1024 * 1024;
  auto client = build_client(ClientOptions{});
  ASSERT_TRUE(client.ok());
  auto file = open_part_file(dir / "s.part", size);
  ASSERT_TRUE(file.ok());

  Progress progress;
  WorkerContext ctx;
  ctx.url = server.url(fmt::format("/split.bin?size={}&slow_nth=1&slow_rate=3000000", size));
  ctx.headers = std::make_shared<const HeaderMap>();
  ctx.retry_delay = 1ms;
  ctx.client = *client;
  ctx.file = std::make_shared<const PartFile>(std::move(*file));
  ctx.progress = &progress;
  ctx.average_speed = std::make_shared<std::atomic<std::uint64_t>>(0);
  ctx.size = size;

  auto table = segment_table_from({{0, size - 1, 0}});
  SegmentPtr owner = table->next_work();
  VoidResult<EngineError> result = Ok{};
  std::thread worker([&] { result = segment_worker(table, ctx, CancelToken(), owner); });
  while (owner->done.load() < 200'000) std::this_thread::sleep_for(1ms);
  SegmentPtr piece = table->next_work();
  ASSERT_TRUE(piece);
  // The test keeps the piece: marked finished, the worker cannot take it.
  piece->done = piece->end - piece->start + 1;
  worker.join();

  ASSERT_TRUE(result.ok()) << engine_error_text(result.error());
  EXPECT_GT(piece->start, 1024u * 1024);
  EXPECT_EQ(owner->end.load(), piece->start - 1);
  EXPECT_EQ(owner->done.load(), piece->start);
  EXPECT_EQ(progress.downloaded.load(), piece->start);
  EXPECT_FALSE(owner->taken.load() && !owner->finished());
  const std::string data = test::read_file(dir / "s.part");
  ASSERT_EQ(data.size(), size);
  EXPECT_TRUE(data.substr(0, piece->start) == test::expected_body(piece->start));
  EXPECT_EQ(data.find_first_not_of('\0', piece->start), std::string::npos);
}

// One worker fetching several segments one after another: each request ends
// exactly where it asked to, so the next one goes out on the same
// connection; only a server that closes after each answer costs new ones.
TEST(SegmentWorker, ConsecutiveRequestsReuseTheConnection) {
  struct Case {
    const char* name;
    const char* query;
    std::uint64_t connections;
  };
  constexpr std::uint64_t kPiece = 300'000;
  constexpr std::uint64_t kPieces = 4;
  constexpr std::uint64_t size = kPiece * kPieces;
  test::NoProxyEnv no_proxy;
  auto client = build_client(ClientOptions{});
  ASSERT_TRUE(client.ok());
  for (const Case c : {Case{"kept", "", 1},
                       // the body ends at the close: no connection outlives its answer
                       Case{"closed by the server", "&nolength=1", kPieces}}) {
    SCOPED_TRACE(c.name);
    test::TestHttpServer server;
    test::TempDir dir;
    auto file = open_part_file(dir / "r.part", size);
    ASSERT_TRUE(file.ok());
    Progress progress;
    WorkerContext ctx;
    ctx.url = server.url(fmt::format("/reuse.bin?size={}{}", size, c.query));
    ctx.headers = std::make_shared<const HeaderMap>();
    ctx.retry_delay = 1ms;
    ctx.max_retries = 0;
    ctx.client = *client;
    ctx.file = std::make_shared<const PartFile>(std::move(*file));
    ctx.progress = &progress;
    ctx.average_speed = std::make_shared<std::atomic<std::uint64_t>>(0);
    ctx.size = size;
    std::vector<SegmentState> plan;
    for (std::uint64_t i = 0; i < kPieces; ++i) plan.push_back({i * kPiece, (i + 1) * kPiece - 1, 0});

    auto result = segment_worker(segment_table_from(plan), ctx, CancelToken());

    ASSERT_TRUE(result.ok()) << engine_error_text(result.error());
    EXPECT_TRUE(test::read_file(dir / "r.part") == test::expected_body(size));
    const auto log = nlohmann::json::parse(server.log_json());
    EXPECT_EQ(log.size(), kPieces);
    std::set<std::uint64_t> connections;
    for (const auto& request : log) connections.insert(request["conn"].get<std::uint64_t>());
    EXPECT_EQ(connections.size(), c.connections);
  }
}

}  // namespace
}  // namespace corv
