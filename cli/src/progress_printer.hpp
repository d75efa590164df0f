#pragma once
// Redraws the progress line of a running download on standard error.
#include "corv/download_options.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

namespace corv {

class ProgressPrinter {
 public:
  // Writes the first line at once, then one every `interval`, each as "\r",
  // the erase-line sequence and the line, without a newline. The stream is
  // written whether or not it is a terminal.
  explicit ProgressPrinter(const Progress& progress, std::FILE* out = stderr,
                           std::chrono::milliseconds interval = std::chrono::milliseconds(200));
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;
  ~ProgressPrinter();

  // Ends the redrawing; no line is written once this returns.
  void stop();

 private:
  void run(std::stop_token stop);

  const Progress& progress_;
  std::FILE* out_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace corv
