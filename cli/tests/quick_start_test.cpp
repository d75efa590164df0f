// The README's first command, as a user pastes it: apt names the address
// and the digest, and `corv get` fetches and checks the file. apt is played
// by a script that names a file of the fixture server.
#include "corv/finalize.hpp"
#include "proxy_free_env.hpp"
#include "subprocess.hpp"

#include "test_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>

namespace corv {
namespace {

namespace fs = std::filesystem;

// The quick start's command without its first step (the set-up script).
std::string quick_start_command() {
  std::ifstream readme(fs::path(CORV_SOURCE_DIR) / "README.md");
  const std::string setup = "    bash scripts/setup.sh && ";
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with(setup) && line.find("corv get") != std::string::npos) return line.substr(setup.size());
  }
  return {};
}

std::string digest_of(const std::string& bytes, const fs::path& scratch) {
  { std::ofstream(scratch, std::ios::binary) << bytes; }
  const int fd = ::open(scratch.c_str(), O_RDONLY | O_CLOEXEC);
  auto digest = sha256_file(fd);
  ::close(fd);
  return digest ? *digest : std::string();
}

TEST(QuickStart, ReadmeCommandFetchesWhatAptNames) {
  const std::string command = quick_start_command();
  ASSERT_FALSE(command.empty()) << "no quick start command in README.md";
  // The archive's address comes from apt, never from the README.
  EXPECT_EQ(command.find("://"), std::string::npos) << command;

  test::TestHttpServer server;
  const std::string body = test::expected_body(300'000);
  struct Case {
    const char* name;
    bool digest_right;
  };
  for (const Case c : {Case{"right", true}, Case{"wrong", false}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string file = fmt::format("pkg-{}_1.0_all.deb", c.name);
    std::string digest = digest_of(body, dir.path() / "scratch");
    ASSERT_EQ(digest.size(), 64u);
    if (!c.digest_right) digest[0] = digest[0] == '0' ? '1' : '0';

    // `apt-get download --print-uris PACKAGE` prints: 'URL' FILE SIZE SHA256:DIGEST
    const fs::path fake_bin = dir.path() / "fake-bin";
    fs::create_directories(fake_bin);
    {
      std::ofstream apt(fake_bin / "apt-get");
      apt << "#!/bin/sh\n"
          << "[ \"$1 $2\" = \"download --print-uris\" ] || exit 100\n"
          << "echo \"'" << server.url("/pool/main/p/pkg/" + file) << "?size=300000' " << file << " 300000 SHA256:"
          << digest << "\"\n";
    }
    fs::permissions(fake_bin / "apt-get", fs::perms::owner_all);
    const fs::path work = dir.path() / "work";
    fs::create_directories(work / "build" / "bin");
    fs::create_symlink(clitest::corv_bin(), work / "build" / "bin" / "corv");

    auto env = clitest::proxy_free_env();
    const char* path = std::getenv("PATH");
    env["PATH"] = fake_bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    clitest::Child shell({"/bin/bash", "-c", command}, env, work.string());
    auto r = shell.wait();
    if (c.digest_right) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(test::read_file(work / file), body);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("Erro: Checksum incorreto: esperado " + digest), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(work / file));
    }
  }
}

}  // namespace
}  // namespace corv
