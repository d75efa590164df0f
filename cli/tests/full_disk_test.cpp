// `corv get` into a folder that runs out of space: the disk error, nothing
// reported complete, the resume files kept, and the same command finishing
// the file once there is room.
#include "proxy_free_env.hpp"
#include "subprocess.hpp"

#include "test_server.hpp"
#include "tmpfs.hpp"

#include <gtest/gtest.h>

namespace corv {
namespace {

namespace fs = std::filesystem;

TEST(FullDisk, GetFailsWithTheDiskErrorAndFinishesWhenThereIsRoom) {
  test::Tmpfs disk(8 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  test::write_file(disk / "filler", std::string(5 << 20, 'f'));
  test::TestHttpServer server;
  const std::uint64_t size = 6'000'000;
  const std::vector<std::string> args = {"get", "-c", "4", "--retries", "1", "-o", disk.path().string(),
                                         server.url("/big.bin?size=6000000")};

  auto r = clitest::run_corv(args, clitest::proxy_free_env());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Concluído"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("\nErro: Erro de disco: No space left on device (os error 28)\n"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(disk / "big.bin"));
  EXPECT_TRUE(fs::exists(disk / "big.bin.part"));
  EXPECT_TRUE(fs::exists(disk / "big.bin.part.json"));

  fs::remove(disk / "filler");
  r = clitest::run_corv(args, clitest::proxy_free_env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (disk / "big.bin").string() + "\n");
  EXPECT_TRUE(test::read_file(disk / "big.bin") == test::expected_body(size));
  EXPECT_FALSE(fs::exists(disk / "big.bin.part.json"));
}

}  // namespace
}  // namespace corv
