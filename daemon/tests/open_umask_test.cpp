// A service started under umask 000 still makes nothing that others may
// write to: the folder rule would refuse its own folders afterwards (the
// organizer would leave the finished file where it is, a later torrent into
// the folder would be refused), and others could change its files.
#include "daemon_harness.hpp"

#include "corv/category.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace corv::test {
namespace {

// Every entry below `root` (itself included) that group or others may
// write to, as "path (mode)"; links, whose own mode means nothing, aside.
// A record's temporary copy may be renamed away between the listing and
// the look (a save still under way); any other entry that goes is named.
std::vector<std::string> opened_to_others(const fs::path& root) {
  std::vector<std::string> out;
  const auto check = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (p.extension() != ".tmp") out.push_back(p.string() + " (gone)");
    } else if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      out.push_back(fmt::format("{} ({:o})", p.string(), st.st_mode & 07777));
    }
  };
  check(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) check(e.path());
  return out;
}

TEST(OpenUmask, WhatTheServiceMakesStaysItsOwnAndTheDownloadIsOrganized) {
  TestHttpServer server;
  Home home;
  home.write_config("organize = true\n");
  Daemon daemon(home, {}, {}, std::nullopt, 000);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client c = daemon.connect();
  const fs::path dest = home.home() / "u" / "y";  // missing: the service makes both folders

  const json done = c.request(
      json{{"type", "add"}, {"url", server.url("/pic.jpg?size=5000")}, {"dest_dir", dest.string()}}.dump());
  ASSERT_EQ(done["type"], "added") << done;
  // One that is still under way when paused keeps its work files.
  const json paused = c.request(json{{"type", "add"},
                                     {"url", server.url("/big.iso?size=20000000&trickle=50&trickle_bytes=4096")},
                                     {"dest_dir", dest.string()}}
                                    .dump());
  ASSERT_EQ(paused["type"], "added") << paused;

  json item;
  ASSERT_TRUE(until_ended(c, done["id"].get<std::uint64_t>(), item)) << item;
  EXPECT_EQ(item["path"], (dest / std::string(category_folder(category_of("pic.jpg"))) / "pic.jpg").string())
      << item;
  EXPECT_FALSE(fs::exists(dest / "pic.jpg"));

  ASSERT_TRUE(eventually([&] { return fs::exists(dest / "big.iso.part"); }));
  ASSERT_EQ(c.request(json{{"type", "pause"}, {"id", paused["id"]}}.dump())["type"], "done");
  ASSERT_TRUE(eventually([&] { return find_item(c, paused["id"].get<std::uint64_t>())["status"] == "paused"; }));
  // The item shows as paused at once; its task writes the record as it
  // ends, which a slow machine (or a sanitizer) lets happen a little later.
  EXPECT_TRUE(eventually([&] { return fs::exists(dest / "big.iso.part.json"); }));

  // The queue, the organizer's log and lock, the socket, the folders, the
  // category folder, the finished file and the work files.
  EXPECT_TRUE(eventually([&] { return fs::exists(home.queue_file().parent_path() / "organizer.log"); }));
  EXPECT_EQ(opened_to_others(home.root() / "data"), std::vector<std::string>{});
  EXPECT_EQ(opened_to_others(home.root() / "run"), std::vector<std::string>{});
  EXPECT_EQ(opened_to_others(home.home()), std::vector<std::string>{});
}

}  // namespace
}  // namespace corv::test
