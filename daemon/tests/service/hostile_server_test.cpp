// The service against servers that misbehave (the shared table of rows):
// every item ends completed with the right bytes or failed with the right
// error, never completed with a wrong file.
#include "../../../core/tests/support/hostile_servers.hpp"
#include "daemon_harness.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corv::test {
namespace {

TEST(HostileServer, ServiceGivesTheRightFileOrTheRightError) {
  TestHttpServer server;
  Home home;
  home.write_config(
      "max_retries = 3\nconnections_per_download = 2\nmax_concurrent_downloads = 32\n"
      "max_connections_per_host = 64\n");
  Daemon daemon(home, {"NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();

  const auto rows = hostile_rows();
  std::map<std::uint64_t, std::size_t> row_of;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto dest = home.downloads() / rows[i].name;
    json reply = c.request(json{{"type", "add"}, {"url", server.url(hostile_path("svc", rows[i]))},
                                {"dest_dir", dest.string()}}.dump());
    ASSERT_EQ(reply["type"], "added") << reply;
    row_of[reply["id"].get<std::uint64_t>()] = i;
  }
  json items;
  const bool ended = eventually([&] {
    items = c.request(R"({"type":"list"})")["items"];
    std::size_t n = 0;
    for (const auto& i : items) n += i["status"] == "completed" || i["status"] == "failed";
    return n == rows.size();
  }, std::chrono::seconds(60));
  ASSERT_TRUE(ended) << items.dump(1);

  for (const auto& item : items) {
    const auto& row = rows[row_of.at(item["id"].get<std::uint64_t>())];
    const bool completed = item["status"] == "completed";
    const std::string content = completed ? read_file(item["path"].get<std::string>()) : "";
    const std::string error = item["error"].is_string() ? item["error"].get<std::string>() : "";
    std::fprintf(stderr, "%-32s %s\n", row.name, completed ? "completed" : error.c_str());
    EXPECT_EQ(judge_hostile(row, completed, content, expected_body(row.size), error), "")
        << row.name << "\n" << item.dump();
  }
  // The saved queue says the same as the listing.
  EXPECT_TRUE(eventually([&] { return home.queue() == items; })) << home.queue().dump(1);
}

}  // namespace
}  // namespace corv::test
