// `corv get` into a folder shared as /tmp is, where another user's work
// files hold the names it wants: it finishes under the next free name and
// leaves their files as they were. In a folder that another user may write
// into, a work file she swaps while it is finished is not reported done.
#include "proxy_free_env.hpp"
#include "subprocess.hpp"

#include "held_folder_cases.hpp"
#include "local_user.hpp"
#include "others_work_files.hpp"
#include "removable_disk.hpp"
#include "swap_at_finish.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

namespace corv {
namespace {

namespace fs = std::filesystem;

// Two real local users: the one the download runs as, and another one who
// may write into the folder it downloads into.
class GetSharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!user.available()) GTEST_SKIP() << user.why_not();
    if (!other.available()) GTEST_SKIP() << other.why_not();
  }

  test::LocalUser user;
  test::LocalUser other;
};

TEST_F(GetSharedFolder, AnotherUsersWorkFilesHoldTheirNames) {
  test::TestHttpServer server;
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path shared = test::make_shared_folder(dir.path());
  test::plant_others_work_files(other, server, shared);
  const auto before = test::folder_contents(shared);

  for (const auto& c : test::others_work_file_cases()) {
    SCOPED_TRACE(c.name);
    clitest::Child get({clitest::corv_bin(), "get", "-o", shared.string(), test::others_work_file_url(server, c)},
                       clitest::proxy_free_env(), shared.string(), user.as());
    const auto r = get.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nConcluído: " + (shared / c.finishes_as).string() + "\n") << r.err;
  }
  test::expect_others_work_files_kept(shared, before, user.uid());
}

// How one `corv get` ended, as it reports it.
test::FinishSeen seen_of(const clitest::ProcessResult& r) {
  test::FinishSeen seen;
  const std::string done = "\nConcluído: ";
  if (r.status == 0 && r.out.starts_with(done) && r.out.ends_with("\n")) {
    seen.completed = true;
    seen.path = r.out.substr(done.size(), r.out.size() - done.size() - 1);
  } else if (const auto at = r.err.rfind("\nErro: "); r.status == 1 && at != std::string::npos) {
    seen.error = r.err.substr(at + 7);
    if (seen.error.ends_with("\n")) seen.error.pop_back();
  } else {
    seen.error = "status " + std::to_string(r.status) + ": " + r.out + r.err;
  }
  return seen;
}

TEST_F(GetSharedFolder, WorkFileSwappedAtTheFinishIsNotReportedDone) {
  test::TestHttpServer server;
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const auto g = test::make_group_folder(dir.path(), user, other);

  const auto get = [&](const test::SwapAtFinish& c) {
    std::vector<std::string> args = {clitest::corv_bin(), "get", "-o", g.folder.string()};
    if (c.sha256) args.insert(args.end(), {"--sha256", test::swap_body_sha256()});
    args.push_back(test::swap_url(server, c));
    clitest::Child child(args, clitest::proxy_free_env(), g.folder.string(), user.as());
    return seen_of(child.wait());
  };
  for (const auto& c : test::swap_at_finish_cases()) test::run_swap_case(user, other, g, c, get);
}


// One case of the held-folder table through `corv get`: interrupted and run
// again for the cases that pause.
class HeldCaseRun {
 public:
  HeldCaseRun(const test::LocalUser& user, const test::TestHttpServer& server, fs::path cwd)
      : user_(user), server_(server), cwd_(std::move(cwd)) {}

  template <class Midway>
  test::FinishSeen operator()(const test::HeldFolderCase& c, const fs::path& dest, const Midway& midway) const {
    const std::vector<std::string> args = {clitest::corv_bin(), "get", "-o", dest.string(),
                                           test::held_case_url(server_, c)};
    const auto start = [&] {
      return std::make_unique<clitest::Child>(args, clitest::proxy_free_env(), cwd_.string(), user_.as(),
                                              test::held_case_umask(c));
    };
    auto child = start();
    if (c.midway != test::Midway::None) {
      EXPECT_TRUE(test::eventually([&] { return fs::exists(dest / (c.name + ".part")); }));
      if (test::pauses(c.midway)) {
        child->signal(SIGINT);
        const auto paused = child->wait();
        EXPECT_EQ(paused.status, 0) << paused.err;
        midway();
        child = start();
      } else {
        midway();
      }
    }
    return seen_of(child->wait());
  }

 private:
  const test::LocalUser& user_;
  const test::TestHttpServer& server_;
  fs::path cwd_;
};

// The download stays in the folder it was given and writes only into files
// it made, whatever she does to the names in the shared folder; ordinary
// setups (a link of the user's own, a 2775 or 1777 folder, umask 002) work.
TEST_F(GetSharedFolder, DownloadStaysInItsFolderAndItsOwnFiles) {
  test::TestHttpServer server;
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const auto places = test::make_held_folder_places(dir.path(), user, other);
  std::vector<std::string> skipped;
  test::run_held_cases(false, false, places, user, other, HeldCaseRun(user, server, dir.path()), skipped);
}

// The same on the file systems people download to besides the usual ones.
TEST_F(GetSharedFolder, DownloadStaysInItsFolderOnOtherFileSystems) {
  test::own_mount_namespace();  // before any thread, for the mounts to come
  test::TestHttpServer server;
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  std::vector<std::string> skipped;
  const int ran =
      test::run_held_cases(false, true, {}, user, other, HeldCaseRun(user, server, dir.path()), skipped);
  if (const auto why = test::held_cases_skipped(ran, skipped); !why.empty()) GTEST_SKIP() << why;
}

// A removable disk as the desktop mounts it shows every file as writable
// by all: the download keeps the files it made there as its own, and a
// paused one takes up its own progress again.
TEST_F(GetSharedFolder, DownloadsOntoARemovableDisk) {
  test::RemovableDisk disk(user.uid(), user.gid());
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  test::TestHttpServer server;
  for (const auto& c : test::removable_disk_cases()) {
    SCOPED_TRACE(c.name);
    const fs::path dest = disk.path() / c.dest;
    const std::vector<std::string> args = {clitest::corv_bin(), "get", "-o", dest.string(),
                                           test::held_case_url(server, c)};
    const auto start = [&] {
      return std::make_unique<clitest::Child>(args, clitest::proxy_free_env(), disk.path().string(), user.as());
    };
    auto child = start();
    std::string log;
    if (test::pauses(c.midway)) {
      EXPECT_TRUE(test::eventually([&] { return test::progress_saved(c, dest); }));
      child->signal(SIGINT);
      const auto paused = child->wait();
      EXPECT_EQ(paused.status, 0) << paused.err;
      log += paused.err;
      child = start();
    }
    const auto r = child->wait();
    log += r.err;
    test::expect_removable_disk_case(c, disk, seen_of(r), log);
  }
}

}  // namespace
}  // namespace corv
