/*
 * Two scope-bound helpers: their destructors undo what a test did to the process environment or
 * the file system. Neither can be copied, so no copy repeats the undo.
 */
#pragma once
// Test helpers: environment values set for one test and restored after it,
// and a fresh temporary folder removed after it.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corv::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Newest first: with A unset, set A=1 then A=2 saves "unset", then "1". Undoing backwards ends
    // at unset; forwards would leave A=1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  // nullopt unsets the variable.
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // Copied before the change below, which may invalidate the pointer from getenv. nullopt
    // records "was unset", distinct from an empty value.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corv-test-XXXXXX").string();
    // mkdtemp overwrites the X's in tmpl with the name it chose, hence the mutable buffer; on
    // failure path_ stays empty.
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    // Takes the removal error, which would otherwise be thrown from a destructor and end the test
    // program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace corv::test
