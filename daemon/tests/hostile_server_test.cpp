// The service against servers that misbehave (the shared table of rows):
// every item ends completed with the right bytes or failed with the right
// error, never completed with a wrong file.
#include "hostile_servers.hpp"
#include "daemon_harness.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corv::test {
namespace {

TEST(HostileServer, ServiceGivesTheRightFileOrTheRightError) {
  TestHttpServer server;
  Home home;
  // Every row uses the same test server, so the limit per host has to cover them together: 32
  // downloads with 2 connections each need 64. A lower value could leave items waiting on one
  // another and use up the 60 seconds allowed below.
  home.write_config(
      "max_retries = 3\nconnections_per_download = 2\nmax_concurrent_downloads = 32\n"
      "max_connections_per_host = 64\n");
  Daemon daemon(home, {"NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();

  const auto rows = hostile_rows();
  // Listed items are traced back to their rows by the id given in the add reply, so the order of
  // the listing doesn't matter.
  std::map<std::uint64_t, std::size_t> row_of;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A folder for each row keeps files of the same name from meeting, which could change the name
    // or the outcome of a download.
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
    // Each item adds 1 once it has ended, either way, and 0 before that.
    for (const auto& i : items) n += i["status"] == "completed" || i["status"] == "failed";
    return n == rows.size();
  }, std::chrono::seconds(60));
  ASSERT_TRUE(ended) << items.dump(1);

  // `items` still holds the last listing polled, the one in which every item had ended.
  for (const auto& item : items) {
    const auto& row = rows[row_of.at(item["id"].get<std::uint64_t>())];
    const bool completed = item["status"] == "completed";
    const std::string content = completed ? read_file(item["path"].get<std::string>()) : "";
    // The error may be null, and reading null as a string would throw.
    const std::string error = item["error"].is_string() ? item["error"].get<std::string>() : "";
    std::fprintf(stderr, "%-32s %s\n", row.name, completed ? "completed" : error.c_str());
    // The judge returns an empty text when the outcome fits the row. Any other text fails the test
    // and is printed with the item.
    EXPECT_EQ(judge_hostile(row, completed, content, expected_body(row.size), error), "")
        << row.name << "\n" << item.dump();
  }
  // The saved queue says the same as the listing.
  EXPECT_TRUE(eventually([&] { return home.queue() == items; })) << home.queue().dump(1);
}

}  // namespace
}  // namespace corv::test

namespace corv::test {
namespace {

// An item's credentials go to the host it names, never to the host that a
// redirect leads to.
TEST(HostileServer, RedirectToAnotherHostDropsTheItemsCredentials) {
  TestHttpServer server;
  Home home;
  home.write_config("max_retries = 0\n");
  Daemon daemon(home, {"NO_COLOR=1"});
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  // The redirect leads back to the same test server under the name "localhost", so a single log
  // shows the requests made to both hosts.
  json reply = c.request(json{{"type", "add"},
                              {"url", server.url("/redir/1/auth.bin?size=3000000&redir_host=localhost")},
                              {"headers", json::array({json::array({"Authorization", "Bearer secret"}),
                                                       json::array({"Cookie", "session=secret"})})}}
                             .dump());
  ASSERT_EQ(reply["type"], "added") << reply;
  json item;
  ASSERT_TRUE(eventually([&] {
    // This is the only item in a new home, so the first entry is the right one.
    item = c.request(R"({"type":"list"})")["items"][0];
    return item["status"] == "completed" || item["status"] == "failed";
  }, std::chrono::seconds(20)));
  // The second host has to serve the file without the credentials.
  EXPECT_EQ(item["status"], "completed") << item;
  int to_other_host = 0;
  for (const auto& r : json::parse(server.log_json())) {
    // Both flags are gathered over all the headers before they are judged, since "Host" may come
    // after the credentials.
    bool other = false, secret = false;
    for (const auto& h : r["headers"]) {
      if (h[0] == "Host" && h[1].get<std::string>().starts_with("localhost:")) other = true;
      if (h[0] == "Authorization" || h[0] == "Cookie") secret = true;
    }
    // Only requests to the redirect's host are judged; those to the first host may carry the
    // credentials.
    if (other) {
      ++to_other_host;
      EXPECT_FALSE(secret) << r.dump();
    }
  }
  // Without this check the test would pass if no request ever reached the other host, as the loop
  // would have judged nothing.
  EXPECT_GT(to_other_host, 0);
}

}  // namespace
}  // namespace corv::test
