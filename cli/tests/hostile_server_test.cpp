// `corv get` against servers that misbehave (the shared table of rows): the
// file is right or the download fails with the right error, never a wrong
// file reported as "Concluído".
#include "proxy_free_env.hpp"
#include "subprocess.hpp"

#include "hostile_servers.hpp"
#include "test_server.hpp"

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

}  // namespace
}  // namespace corv
