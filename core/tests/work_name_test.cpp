// The work files of a download whose name another address's record holds:
// the download goes under the next free name and leaves that record and its
// data alone; a download of the same address finds its own record, also
// where it went because its first name was held.
#include "corv/download.hpp"
#include "corv/part_identity.hpp"
#include "corv/resume_state.hpp"
#include "corv/shortage.hpp"
#include "corv/work_name.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/descriptors.hpp"
#include "support/test_server.hpp"

namespace corv {
namespace {

using namespace std::chrono_literals;
using test::expected_body;
using test::read_file;
namespace fs = std::filesystem;

constexpr std::uint64_t kSize = 300000;

struct Planted {
  std::string name;  // in the destination folder
  enum class What { Garbage, RecordOfThisAddress, RecordOfAnotherAddress, FinishedFile, Fifo, OthersEmptyFile } what;
};

struct HeldCase {
  const char* name;
  std::vector<Planted> planted;
  std::string finishes_as;
  bool resumed;  // the planted record of this address was trusted: only the probe was asked for
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class WorkNameOfADownload : public testing::TestWithParam<HeldCase> {
 protected:
  WorkNameOfADownload() {
    auto c = build_client(ClientOptions{});
    EXPECT_TRUE(c.ok());
    client_ = *c;
  }

  // A record that claims every byte as done, tied to the data file beside
  // it when there is one.
  void plant_record(const fs::path& path, const std::string& url) {
    State s;
    s.url = parse_download_url(url)->text;
    s.size = kSize;
    s.segments = {{0, kSize - 1, kSize}};
    fs::path part = path;
    part.replace_extension();
    if (const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      auto id = part_identity(fd);
      ::close(fd);
      ASSERT_TRUE(id.ok());
      s.part = *id;
    }
    ASSERT_TRUE(save_state(path, s).ok());
  }

  std::size_t requests_for(const std::string& path) {
    std::size_t n = 0;
    for (auto& r : nlohmann::json::parse(server_.log_json())) {
      if (r["path"].get<std::string>().starts_with(path)) ++n;
    }
    return n;
  }

  test::NoProxyEnv no_proxy_;
  test::TestHttpServer server_;
  HttpClientHandle client_;
  test::TempDir dir_;
};

using What = Planted::What;

TEST_P(WorkNameOfADownload, FinishesUnderTheRightName) {
  const HeldCase& c = GetParam();
  const std::string url = server_.url(fmt::format("/mine/f.bin?size={}", kSize));
  const std::string other_url = server_.url(fmt::format("/theirs/f.bin?size={}", kSize));
  // Data files first, so that the records can name them.
  auto planted = c.planted;
  std::stable_partition(planted.begin(), planted.end(), [](const Planted& p) {
    return p.what != What::RecordOfThisAddress && p.what != What::RecordOfAnotherAddress;
  });
  for (const auto& p : planted) {
    const fs::path path = dir_ / p.name;
    switch (p.what) {
      case What::Garbage: test::write_file(path, std::string(kSize, 'X')); break;
      case What::RecordOfThisAddress: plant_record(path, url); break;
      case What::RecordOfAnotherAddress: plant_record(path, other_url); break;
      case What::FinishedFile: test::write_file(path, "finished before"); break;
      case What::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
      case What::OthersEmptyFile:
        if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
        test::write_file(path, "");
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        break;
    }
  }
  std::map<std::string, std::string> before;
  for (const auto& p : c.planted) {
    if (p.what != What::Fifo) before[p.name] = read_file(dir_ / p.name);
  }

  Progress progress;
  DownloadOptions o;
  o.retry_delay = 1ms;
  auto r = download(client_, url, dir_.path(), o, CancelToken(), progress);
  ASSERT_TRUE(r.ok()) << engine_error_text(r.error());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, dir_ / c.finishes_as);
  const std::string work = c.finishes_as;
  if (c.resumed) {
    EXPECT_TRUE(read_file(**r) == std::string(kSize, 'X'));
    EXPECT_EQ(requests_for("/mine/f.bin"), 1u);
  } else {
    EXPECT_TRUE(read_file(**r) == expected_body(kSize));
  }
  // What another download holds, or what was finished, stays as it was.
  for (const auto& [name, bytes] : before) {
    if (name.starts_with(work + ".part") && !name.ends_with(".tmp")) continue;
    EXPECT_TRUE(read_file(dir_ / name) == bytes) << name << " was changed";
  }
  for (const auto& p : c.planted) {
    if (p.what == What::Fifo) {
      EXPECT_TRUE(fs::is_fifo(dir_ / p.name)) << p.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Held, WorkNameOfADownload,
    testing::Values(
        HeldCase{"RecordOfAnotherAddress",
                 {{"f.bin.part", What::Garbage}, {"f.bin.part.json", What::RecordOfAnotherAddress}},
                 "f (1).bin",
                 false},
        HeldCase{"TwoNamesHeld",
                 {{"f.bin.part", What::Garbage},
                  {"f.bin.part.json", What::RecordOfAnotherAddress},
                  {"f (1).bin.part.json", What::RecordOfAnotherAddress}},
                 "f (2).bin",
                 false},
        HeldCase{"OwnRecordWhereTheHeldNameSentIt",
                 {{"f.bin.part", What::Garbage},
                  {"f.bin.part.json", What::RecordOfAnotherAddress},
                  {"f (1).bin.part", What::Garbage},
                  {"f (1).bin.part.json", What::RecordOfThisAddress}},
                 "f (1).bin",
                 true},
        HeldCase{"OwnRecordAfterTheHolderFinished",
                 {{"f.bin", What::FinishedFile},
                  {"f (1).bin.part", What::Garbage},
                  {"f (1).bin.part.json", What::RecordOfThisAddress}},
                 "f (1).bin",
                 true},
        HeldCase{"OwnRecordUnderTheName",
                 {{"f.bin.part", What::Garbage}, {"f.bin.part.json", What::RecordOfThisAddress}},
                 "f.bin",
                 true},
        // A record's temporary copy holds no name: each save makes its own.
        HeldCase{"OwnRecordBesideAFifoAtTheOldTemporaryName",
                 {{"f.bin.part", What::Garbage},
                  {"f.bin.part.json", What::RecordOfThisAddress},
                  {"f.bin.part.json.tmp", What::Fifo}},
                 "f.bin",
                 true},
        HeldCase{"AnotherUsersFileAtTheOldTemporaryName", {{"f.bin.part.json.tmp", What::OthersEmptyFile}}, "f.bin",
                 false}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// The download's own record that cannot be opened for want of descriptors
// says nothing of whose the name is: the choice fails with the shortage, to
// be waited out, instead of sending the download on to the next free name
// beside its own data.
TEST(WorkNameUnderAShortage, OwnRecordIsNeitherHeldNorFree) {
  test::TempDir dir;
  const std::string url = "http://127.0.0.1:9/f.bin";
  test::write_file(dir.path() / "f.bin.part", "data");
  State s;
  s.url = url;
  s.size = 4;
  s.segments = {{0, 3, 2}};
  ASSERT_TRUE(save_state(dir.path() / "f.bin.part.json", s).ok());
  const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  Result<std::string, EngineError> chosen = std::string();
  {
    test::FullTable full(256);
    ASSERT_TRUE(full.filled());
    chosen = choose_work_name(folder, "f.bin", url, nullptr);
  }
  ASSERT_FALSE(chosen) << *chosen;
  EXPECT_TRUE(is_shortage(chosen.error())) << engine_error_text(chosen.error());
  // With descriptors to spare, the name is the download's own again.
  const auto again = choose_work_name(folder, "f.bin", url, nullptr);
  ::close(folder);
  ASSERT_TRUE(again) << engine_error_text(again.error());
  EXPECT_EQ(*again, "f.bin");
}

}  // namespace
}  // namespace corv
