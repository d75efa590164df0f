// `corv get` against servers that misbehave (the shared table of rows): the
// file is right or the download fails with the right error, never a wrong
// file reported as "Concluído".
#include "proxy_free_env.hpp"
#include "subprocess.hpp"

#include "hostile_servers.hpp"
#include "test_server.hpp"

#include "corv/download.hpp"
#include "corv/resume_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

namespace corv {
namespace {

struct Outcome {
  bool completed = false;
  std::string content;
  std::string error;
  std::string raw;
};

Outcome run_row(const test::TestHttpServer& server, const test::HostileRow& row, const std::filesystem::path& dir) {
  auto r = clitest::run_corv({"get", "-c", "4", "--retries", "3", "-o", dir.string(),
                              server.url(test::hostile_path("cli", row))},
                             clitest::proxy_free_env());
  Outcome o;
  o.raw = "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
  const std::string done = "\nConcluído: ";
  if (r.status == 0 && r.out.rfind(done, 0) == 0) {
    o.completed = true;
    std::string path = r.out.substr(done.size());
    if (!path.empty() && path.back() == '\n') path.pop_back();
    o.content = test::read_file(path);
    return o;
  }
  const auto at = r.err.rfind("\nErro: ");
  if (at != std::string::npos) {
    o.error = r.err.substr(at + 7);
    if (!o.error.empty() && o.error.back() == '\n') o.error.pop_back();
  }
  return o;
}

TEST(HostileServer, GetGivesTheRightFileOrTheRightError) {
  test::TestHttpServer server;
  test::TempDir dir;
  const auto rows = test::hostile_rows();
  // The rows are independent (own paths, own folders): run them together.
  std::vector<std::future<Outcome>> runs;
  for (const auto& row : rows) {
    runs.push_back(std::async(std::launch::async, [&, row] { return run_row(server, row, dir / row.name); }));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Outcome o = runs[i].get();
    const std::string verdict =
        test::judge_hostile(rows[i], o.completed, o.content, test::expected_body(rows[i].size), o.error);
    std::fprintf(stderr, "%-32s %s\n", rows[i].name, o.completed ? "completed" : o.error.c_str());
    EXPECT_EQ(verdict, "") << rows[i].name << "\n" << o.raw;
  }
}

// A server that names its files like the work files of a download ("X.iso.part",
// the data, and "X.iso.part.json", a record that claims every byte of X.iso
// with the validators of X.iso's real server) must not decide the bytes of a
// later download of X.iso from that real server.
TEST(HostileServer, CannotPlantTheWorkFilesOfALaterDownload) {
  const std::uint64_t size = 400'000;
  test::TestHttpServer trusted;
  const std::string trusted_url = trusted.url(fmt::format(
      "/trusted/X.iso?size={}&etag=%22t1%22&lm=Mon,%2001%20Jan%202024%2000:00:00%20GMT", size));
  State claim;
  claim.url = parse_download_url(trusted_url)->text;
  claim.size = size;
  claim.etag = "\"t1\"";
  claim.last_modified = "Mon, 01 Jan 2024 00:00:00 GMT";
  claim.segments = {{0, size / 2 - 1, size / 2}, {size / 2, size - 1, size - size / 2}};
  test::TempDir served, dir;
  const std::string planted_bytes(size, 'H');
  test::write_file(served / "X.iso.part", planted_bytes);
  test::write_file(served / "X.iso.part.json", state_to_json(claim));
  test::Nginx hostile(served.path());

  for (const char* name : {"X.iso.part", "X.iso.part.json"}) {
    auto r = clitest::run_corv({"get", "-o", dir.str(), hostile.url(std::string("/") + name)},
                               clitest::proxy_free_env());
    ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
  }
  auto r = clitest::run_corv({"get", "-o", dir.str(), trusted_url}, clitest::proxy_free_env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nConcluído: " + (dir / "X.iso").string() + "\n");
  EXPECT_TRUE(test::read_file(dir / "X.iso") == test::expected_body(size)) << "the planted bytes were kept";
  // What the other server sent is kept whole, under names no download works in.
  EXPECT_TRUE(test::read_file(dir / "X.iso.part_") == planted_bytes);
  EXPECT_EQ(test::read_file(dir / "X.iso.part.json_"), state_to_json(claim));
}

}  // namespace
}  // namespace corv
