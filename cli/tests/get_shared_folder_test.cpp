// `corv get` into a folder shared as /tmp is, where another user's work
// files hold the names it wants: it finishes under the next free name and
// leaves their files as they were.
#include "proxy_free_env.hpp"
#include "subprocess.hpp"

#include "local_user.hpp"
#include "others_work_files.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

namespace fs = std::filesystem;

TEST(GetSharedFolder, AnotherUsersWorkFilesHoldTheirNames) {
  test::LocalUser user;
  if (!user.available()) GTEST_SKIP() << user.why_not();
  test::LocalUser other;
  if (!other.available()) GTEST_SKIP() << other.why_not();
  test::TestHttpServer server;
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path shared = test::make_shared_folder(dir.path());
  test::plant_others_work_files(other, server, shared);
  const auto before = test::folder_contents(shared);

  for (const auto& c : test::others_work_file_cases()) {
    SCOPED_TRACE(c.name);
    clitest::Child get(user.run_as({clitest::corv_bin(), "get", "-o", shared.string(),
                                    test::others_work_file_url(server, c)}),
                       clitest::proxy_free_env(), shared.string());
    const auto r = get.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nConcluído: " + (shared / c.finishes_as).string() + "\n") << r.err;
  }
  test::expect_others_work_files_kept(shared, before, user.uid());
}

}  // namespace
}  // namespace corv
