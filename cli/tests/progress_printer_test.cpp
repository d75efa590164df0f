/*
 * Runs a ProgressPrinter against a temporary file and looks at the bytes that arrive there. The
 * printer draws on its own while the test polls the file size, with a deadline of ten seconds so
 * that a silent printer fails the test instead of hanging it. After stop() the content has to stay
 * as it is.
 */
#include "progress_printer.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace corv {
namespace {

class ProgressPrinterTest : public testing::Test {
 protected:
  // Order matters: path is built from dir and file opens path. The destructor closes file before
  // dir is destroyed.
  test::TempDir dir;
  std::string path = dir.str() + "/err";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ~ProgressPrinterTest() override { std::fclose(file); }

  std::string written() {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Counts only bytes that have left the stdio buffer. If stat fails, the zeroed struct gives 0,
  // the same as nothing drawn yet.
  off_t size() {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_size;
  }
};

TEST_F(ProgressPrinterTest, FirstLineAtOnceThenNothingAfterStop) {
  Progress progress;
  // With an hour between redraws, only the first line can appear during the wait.
  ProgressPrinter printer(progress, file, std::chrono::hours(1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (size() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  printer.stop();
  EXPECT_EQ(written(), "\r\x1b[2K0.0 B  0.0 B/s");
}

TEST_F(ProgressPrinterTest, RedrawsWithTheCountersUntilStopped) {
  Progress progress;
  progress.total = 4096;
  progress.downloaded = 1024;
  ProgressPrinter printer(progress, file, std::chrono::milliseconds(5));
  // Stops before the transfer rate, which depends on timing; 1024 of 4096 bytes gives the 25.0%.
  const std::string line_start = "\r\x1b[2K 25.0%  1.0 KiB / 4.0 KiB  ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (size() < 3 * static_cast<off_t>(line_start.size()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  printer.stop();
  const off_t after_stop = size();
  const std::string text = written();
  EXPECT_EQ(text.rfind(line_start, 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Each redraw begins with the carriage return and the erase sequence.
  std::size_t lines = 0;
  for (std::size_t at = text.find("\r\x1b[2K"); at != std::string::npos; at = text.find("\r\x1b[2K", at + 1)) ++lines;
  EXPECT_GE(lines, 3u);
  // Six intervals of 5 ms, enough for a printer that was still running to make the file grow.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(size(), after_stop);
}

}  // namespace
}  // namespace corv
