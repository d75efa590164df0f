#pragma once
// Another local user who may write into a download's folder (the user's
// own, mode 2775, its group hers) swaps the work file "{}.part" at the
// moment the finish step opens it, for her own 0666 file or for a link to a
// private file of the user. Each program's tests run the same cases: a
// swapped download fails naming its work file, and every file keeps its
// bytes; the control without a swap completes.
#include "local_user.hpp"
#include "test_server.hpp"

#include "corv/finalize.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace corv::test {

enum class Swap { None, TheirFile, LinkToPrivate };

struct SwapAtFinish {
  std::string name;  // the file the download wants
  Swap swap;
  bool sha256;  // the download is given the body's SHA-256
};

inline const std::vector<SwapAtFinish>& swap_at_finish_cases() {
  static const std::vector<SwapAtFinish> cases = {
      {"Control.bin", Swap::None, true},
      {"File.bin", Swap::TheirFile, false},
      {"FileSha.bin", Swap::TheirFile, true},
      {"Link.bin", Swap::LinkToPrivate, false},
      {"LinkSha.bin", Swap::LinkToPrivate, true},
  };
  return cases;
}

// Large enough that the data is still being synced when she acts.
constexpr std::uint64_t kSwapFileSize = 4 << 20;
constexpr const char* kPrivateBytes = "the user's private bytes";

inline std::string swap_url(const TestHttpServer& server, const SwapAtFinish& c) {
  return server.url("/group/" + c.name + "?size=" + std::to_string(kSwapFileSize));
}

inline const std::string& swap_body_sha256() {
  static const std::string sha = [] {
    TempDir dir;
    write_file(dir / "body", expected_body(kSwapFileSize));
    const int fd = ::open((dir / "body").c_str(), O_RDONLY | O_CLOEXEC);
    auto r = sha256_file(fd);
    ::close(fd);
    return r ? *r : std::string();
  }();
  return sha;
}

struct GroupFolder {
  fs::path folder;        // the user's, group `other`'s, 2775
  fs::path private_file;  // the user's, 0600, beside it
};

// Below `parent`, which both users must be able to pass.
inline GroupFolder make_group_folder(const fs::path& parent, const LocalUser& user, const LocalUser& other) {
  GroupFolder g{parent / "group", parent / "private.txt"};
  fs::create_directories(g.folder);
  EXPECT_EQ(::chown(g.folder.c_str(), user.uid(), other.gid()), 0);
  fs::permissions(g.folder, fs::perms(02775));
  write_file(g.private_file, kPrivateBytes);
  EXPECT_EQ(::chown(g.private_file.c_str(), user.uid(), user.gid()), 0);
  fs::permissions(g.private_file, fs::perms(0600));
  return g;
}

inline std::string swapped_text(const GroupFolder& g, const SwapAtFinish& c) {
  return "Erro de disco: o arquivo " + (g.folder / (c.name + ".part")).string() +
         " foi trocado por outro antes de receber o nome final e o download não foi concluído";
}

// The other user, waiting for the finish step to open the case's work file.
class SwapAtOpen {
 public:
  SwapAtOpen(const LocalUser& other, const GroupFolder& g, const SwapAtFinish& c) {
    std::vector<std::string> args = {CORV_SWAP_AT_OPEN, g.folder.string(), c.name + ".part"};
    if (c.swap == Swap::TheirFile) args.push_back("file");
    else args.insert(args.end(), {"link", g.private_file.string()});
    ChildSpec spec;
    spec.argv = std::move(args);
    spec.as = other.as();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    spec.stdio = {-1, out[1], -1};
    try {
      pid_ = spawn_child(spec);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~SwapAtOpen() {
    stop_child(pid_);
    if (out_ >= 0) ::close(out_);
  }
  SwapAtOpen(const SwapAtOpen&) = delete;
  SwapAtOpen& operator=(const SwapAtOpen&) = delete;

  // Her next line: "ready" once she watches, then "swapped" (or "late").
  std::string said() {
    std::string line;
    while (out_ >= 0) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char ch = 0;
      if (::read(out_, &ch, 1) != 1) break;
      if (ch == '\n') return line;
      line += ch;
    }
    return line + " (no answer)";
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// After case `c` ended: every file keeps its bytes, and hers stays hers.
inline void expect_after_swap(const GroupFolder& g, const SwapAtFinish& c, const LocalUser& user,
                              const LocalUser& other) {
  const fs::path final_name = g.folder / c.name;
  struct stat st {};
  EXPECT_EQ(read_file(g.private_file), kPrivateBytes);
  ASSERT_EQ(::lstat(g.private_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, user.uid());
  if (c.swap == Swap::None) {
    ASSERT_EQ(::lstat(final_name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, user.uid());
    EXPECT_TRUE(read_file(final_name) == expected_body(kSwapFileSize));
    return;
  }
  // Hers stays as she put it, under the name she gave it, and the final
  // name reserved for the download is given up again.
  const fs::path hers = g.folder / (c.name + ".part");
  EXPECT_FALSE(fs::exists(fs::symlink_status(final_name)));
  ASSERT_EQ(::lstat(hers.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other.uid());
  if (c.swap == Swap::TheirFile) {
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(read_file(hers), "theirs");
  } else {
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fs::read_symlink(hers), g.private_file);
  }
  // The user's data, checked and whole, where she moved it; its record stays.
  const fs::path moved = g.folder / (c.name + ".part.theirs");
  ASSERT_EQ(::lstat(moved.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid());
  EXPECT_TRUE(read_file(moved) == expected_body(kSwapFileSize));
  EXPECT_TRUE(fs::exists(g.folder / (c.name + ".part.json")));
}

// How one download of a case ended, as the program reports it.
struct FinishSeen {
  bool completed = false;
  std::string path;   // when completed
  std::string error;  // the engine's text, when not
};

// Runs case `c` through `download` (one download of a case into the group
// folder, as the program under test does it). She may wake too late, after
// the file got its final name: nothing was swapped then, and the case runs
// again under another name.
template <class Download>
void run_swap_case(const LocalUser& user, const LocalUser& other, const GroupFolder& g, const SwapAtFinish& c,
                   Download download) {
  SCOPED_TRACE(c.name);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SwapAtFinish run = c;
    if (attempt > 1) run.name = std::to_string(attempt) + "-" + c.name;
    std::optional<SwapAtOpen> her;
    if (c.swap != Swap::None) {
      her.emplace(other, g, run);
      ASSERT_EQ(her->said(), "ready");
    }
    const FinishSeen seen = download(run);
    if (her) {
      const std::string she = her->said();
      if (she == "late") {
        EXPECT_TRUE(seen.completed) << seen.error;
        continue;
      }
      ASSERT_EQ(she, "swapped");
      EXPECT_FALSE(seen.completed) << seen.path;
      EXPECT_EQ(seen.error, swapped_text(g, run));
    } else {
      EXPECT_TRUE(seen.completed) << seen.error;
      EXPECT_EQ(seen.path, (g.folder / run.name).string());
    }
    expect_after_swap(g, run, user, other);
    return;
  }
  ADD_FAILURE() << "she never swapped the work file in time";
}

}  // namespace corv::test
