#include "picker/folder_picker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../stub_programs.hpp"

namespace corv {
namespace {

using test::read_file;

// A folder of stand-in dialog programs that is all of PATH, so the machine's
// own kdialog or zenity never opens. Each stand-in first writes its
// arguments, one "[arg]" per line, to <name>.args.
struct DialogStubs {
  test::TempDir dir;
  test::EnvGuard path{"PATH", dir.str()};

  void add(const std::string& name, const std::string& rest) const {
    test::write_script(dir.path(), name,
                       "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + (dir.path() / name).string() +
                           ".args'\n" + rest);
  }
  std::optional<std::string> args_of(const std::string& name) const {
    return read_file(dir.path() / (name + ".args"));
  }
};

// Runs one picker body on this thread; the slot starts with an old value so
// that "nothing" is seen to overwrite it.
std::optional<std::string> pick(const std::string& start) {
  PickerSlot picker;
  picker.result->set("left over");
  picker.busy->set(true);
  int repaints = 0;
  pick_folder([&] { ++repaints; }, picker.busy, picker.result, start);
  EXPECT_FALSE(picker.busy->get());
  EXPECT_EQ(repaints, 1);
  return picker.result->get();
}

struct PickCase {
  const char* name;
  std::optional<std::string> kdialog;  // script body; none = not installed
  std::optional<std::string> zenity;
  std::optional<std::string> expected;
  bool zenity_runs;
};

TEST(FolderPicker, ChoosesFromKdialogElseZenity) {
  const PickCase cases[] = {
      {"kdialog chooses", "printf '/home/u/Baixados\\n'", "printf '/z\\n'", "/home/u/Baixados", false},
      {"kdialog cancelled", "exit 1", "printf '/z\\n'", "/z", true},
      {"kdialog missing", std::nullopt, "printf '/z\\n'", "/z", true},
      {"both missing", std::nullopt, std::nullopt, std::nullopt, false},
      {"both cancelled", "exit 1", "exit 1", std::nullopt, true},
      {"kdialog prints only space", "printf '  \\n\\t'", "printf '/z'", "/z", true},
      {"only space and no zenity", "printf '  \\n'", std::nullopt, std::nullopt, false},
      {"kdialog prints non-UTF-8", "printf '/a\\377\\n'", "printf '/z'", "/z", true},
      {"kdialog killed", "kill -9 $$", "printf '/z'", "/z", true},
      {"error output ignored", "printf 'aviso\\n' >&2; printf '/k\\n'", std::nullopt, "/k", false},
      {"Unicode space trimmed", "printf '\\302\\240 /a b\\343\\200\\200\\n'", std::nullopt, "/a b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogStubs stubs;
    if (c.kdialog) stubs.add("kdialog", *c.kdialog);
    if (c.zenity) stubs.add("zenity", *c.zenity);
    EXPECT_EQ(pick("/start"), c.expected);
    EXPECT_EQ(stubs.args_of("zenity").has_value(), c.zenity_runs);
  }
}

TEST(FolderPicker, PassesTheStartFolderAsWholeArguments) {
  struct Case {
    std::string start, kdialog_args, zenity_args;
  };
  const Case cases[] = {
      {"/srv/my files", "[--getexistingdirectory]\n[/srv/my files]\n",
       "[--file-selection]\n[--directory]\n[--filename=/srv/my files/]\n"},
      // An empty start folder names the root folder for zenity.
      {"", "[--getexistingdirectory]\n[]\n", "[--file-selection]\n[--directory]\n[--filename=/]\n"},
      {"/a;$(x) `y`", "[--getexistingdirectory]\n[/a;$(x) `y`]\n",
       "[--file-selection]\n[--directory]\n[--filename=/a;$(x) `y`/]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    DialogStubs stubs;
    stubs.add("kdialog", "exit 1");
    stubs.add("zenity", "exit 1");
    EXPECT_EQ(pick(c.start), std::nullopt);
    EXPECT_EQ(stubs.args_of("kdialog"), c.kdialog_args);
    EXPECT_EQ(stubs.args_of("zenity"), c.zenity_args);
  }
}

TEST(FolderPicker, RunProgramReadsLongOutputWhole) {
  DialogStubs stubs;
  // Far more than a pipe holds, so the reader must keep draining while the
  // program writes.
  stubs.add("long", "i=0; while [ $i -lt 20000 ]; do printf '0123456789'; i=$((i+1)); done; printf '\\n'");
  auto out = run_program("long", {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 200000u);
}

// Waits for the repaint that ends a picker thread.
class RepaintLatch {
 public:
  RepaintRequest request() {
    return [this] {
      std::lock_guard lock(m_);
      ++count_;
      cv_.notify_all();
    };
  }
  bool wait_for(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(FolderPicker, SecondClickWhileOpenStartsNothing) {
  DialogStubs stubs;
  const auto gate = stubs.dir.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // Each start leaves one mark; the dialog stays open until the test lets
  // it go through the FIFO.
  stubs.add("kdialog", "printf x >> '" + (stubs.dir.path() / "starts").string() + "'\nread line < '" +
                           gate.string() + "'\nprintf '/escolhida\\n'");

  RepaintLatch latch;
  PickerSlot picker;
  spawn_picker(latch.request(), picker, "/start");
  EXPECT_TRUE(picker.busy->get());
  spawn_picker(latch.request(), picker, "/start");

  // Opening the FIFO for writing succeeds once the dialog reads it.
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);

  ASSERT_TRUE(latch.wait_for(1));
  EXPECT_EQ(picker.result->take(), "/escolhida");
  EXPECT_FALSE(picker.busy->get());
  EXPECT_EQ(read_file(stubs.dir.path() / "starts"), "x");
}

TEST(FolderPicker, ThreadReportsNothingWhenNoDialogExists) {
  DialogStubs stubs;
  RepaintLatch latch;
  PickerSlot picker;
  picker.result->set("old");
  spawn_picker(latch.request(), picker, "");
  ASSERT_TRUE(latch.wait_for(1));
  EXPECT_EQ(picker.result->get(), std::nullopt);
  EXPECT_FALSE(picker.busy->get());
}

}  // namespace
}  // namespace corv
