// Whom `corv` talks to: only a service of its own user, in a folder nobody
// else can write into. Another local user must never receive a request (an
// address with its token, say).
#include "fake_service.hpp"
#include "local_user.hpp"
#include "proxy_free_env.hpp"
#include "subprocess.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"

#include <optional>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace corv {
namespace {

namespace fs = std::filesystem;

const std::string kSecretAdd = "https://example.com/f.bin?token=s3cret";

// The environment of a `corv` whose socket lies in <root>/run/corvane.
std::map<std::string, std::optional<std::string>> env_for(const fs::path& root) {
  auto e = clitest::proxy_free_env();
  e["HOME"] = (root / "home").string();
  e["XDG_CONFIG_HOME"] = (root / "config").string();
  e["XDG_DATA_HOME"] = (root / "data").string();
  e["XDG_RUNTIME_DIR"] = (root / "run").string();
  return e;
}

struct FolderCase {
  const char* name;
  int mode;
  bool other_owner;
  std::string reason;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class UntrustedSocketFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(UntrustedSocketFolder, NothingIsSent) {
  const auto& c = GetParam();
  test::TempDir root;
  const fs::path folder = root.path() / "run" / "corvane";
  fs::create_directories(folder);
  fs::create_directories(root.path() / "home");
  // Whoever planted it, something answers there.
  test::FakeService planted((folder / "daemon.sock").string(), test::FakeService::fixed_reply("{\"type\":\"added\",\"id\":1}\n"));
  ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
  std::optional<test::LocalUser> other;
  if (c.other_owner && !test::hand_to_other_user(folder, other)) GTEST_SKIP() << other->why_not();
  // Group write lets someone else in only through a group they are in.
  if (!c.other_owner && (c.mode & 020) != 0 && !test::share_group_with_other_user(folder, other)) {
    GTEST_SKIP() << other->why_not();
  }
  auto r = clitest::run_corv({"add", kSecretAdd}, env_for(root.path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Pasta do socket insegura (" + folder.string() + "): "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  EXPECT_TRUE(planted.requests().empty());
  ::chmod(folder.c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UntrustedSocketFolder,
    testing::Values(FolderCase{"WorldWritable", 0777, false, "outros usuários podem escrever nela (modo 777)."},
                    FolderCase{"WorldWritableSticky", 01777, false, "outros usuários podem escrever nela (modo 1777)."},
                    FolderCase{"GroupWritable", 0770, false, "outros usuários podem escrever nela (modo 770)."},
                    FolderCase{"OtherUsers", 0700, true, "pertence a outro usuário (uid "}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// A socket in our own safe folder, but served by another user's process
// (moved there, as a folder swapped under us would allow): the peer's user
// is checked right after connecting, before the request goes out.
TEST(UntrustedPeer, AnotherUsersServiceGetsNothing) {
  test::LocalUser other;
  if (!other.available()) GTEST_SKIP() << other.why_not();
  // The other user's own folder, where their server binds its socket.
  test::TempDir theirs;
  ASSERT_EQ(::chown(theirs.path().c_str(), other.uid(), other.gid()), 0);
  const std::string script =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.bind(sys.argv[1]); s.listen(4)\n"
      "print('ready', flush=True)\n"
      "s.settimeout(60)\n"
      "c, _ = s.accept(); c.settimeout(10)\n"
      "got = b''\n"
      "try:\n"
      "    while True:\n"
      "        d = c.recv(65536)\n"
      "        if not d: break\n"
      "        got += d\n"
      "except socket.timeout: pass\n"
      "print('got', len(got), flush=True)\n";
  const fs::path their_socket = theirs.path() / "s.sock";
  test::Process server({"/usr/bin/python3", "-c", script, their_socket.string()}, true, false, other.as());
  ASSERT_EQ(server.read_line(), "ready");

  test::TempDir root;
  const fs::path folder = root.path() / "run" / "corvane";
  fs::create_directories(folder);
  fs::create_directories(root.path() / "home");
  ::chmod(folder.c_str(), 0700);
  ASSERT_EQ(::rename(their_socket.c_str(), (folder / "daemon.sock").c_str()), 0);

  auto r = clitest::run_corv({"add", kSecretAdd}, env_for(root.path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("O socket do daemon pertence a outro usuário (uid " + std::to_string(other.uid()) + ")"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(server.read_line(), "got 0");
}

}  // namespace
}  // namespace corv
