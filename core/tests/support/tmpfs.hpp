#pragma once
// A small tmpfs mounted for one test, to run a download out of space.
// Mounting needs root (or the capability); without it `mounted()` is false
// and the test skips.
#include "test_server.hpp"

#include <sys/mount.h>

namespace corv::test {

class Tmpfs {
 public:
  explicit Tmpfs(std::uint64_t bytes) {
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(const std::string& name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace corv::test
