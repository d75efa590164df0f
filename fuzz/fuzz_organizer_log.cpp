// The "organizer.log" reader on arbitrary file contents: no crash, and the
// entries it accepts are written back as lines that read as the same entries.
#include "corv/organizer_log.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path scratch;

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

const std::filesystem::path& scratch_dir() {
  if (scratch.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corv-fuzz-log-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    scratch = tmpl;
    std::atexit(remove_scratch);
  }
  return scratch;
}

void put_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto log = scratch_dir() / "organizer.log";
  put_file(log, data, size);
  auto entries = corv::read_organizer_log(log);
  if (!entries) return 0;

  std::string text;
  for (const auto& entry : *entries) {
    auto line = corv::encode_entry(entry);
    if (!line) __builtin_trap();  // a path read from the log is UTF-8
    if (line->find('\n') != std::string::npos) __builtin_trap();
    text += *line;
    text += '\n';
  }
  const auto copy = scratch_dir() / "organizer.copy";
  put_file(copy, text.data(), text.size());
  auto again = corv::read_organizer_log(copy);
  if (!again || !(*again == *entries)) __builtin_trap();
  return 0;
}
