#pragma once
// File systems of their own for one test: a tmpfs, an overlay (as container
// images are), a FAT disk as the desktop mounts a stick (umask=0: every file
// shows mode 0777) and ext4 made with 128-byte inodes (no birth times). They
// are mounted in a mount namespace of the test process's own, so nothing
// shows outside it and nothing stays mounted after the process, whatever
// happens to it; the programs the test starts afterwards see them. Where
// mounting is refused (no root, no loop devices, a kernel without the file
// system), `mounted()` is false and `why_not()` says why, for GTEST_SKIP.
#include "local_user.hpp"
#include "temp_dir.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace corv::test {

namespace fs = std::filesystem;

// Moves the process into a mount namespace of its own (once; it must still
// have a single thread then: call it first in the test). Empty on success,
// else why not.
inline std::string own_mount_namespace() {
  static const std::string why = [] {
    if (::unshare(CLONE_NEWNS) != 0) {
      return std::string("no mount namespace of the test's own: unshare: ") + std::strerror(errno);
    }
    // Mounts made here must not show in the namespace the test came from.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("the test's mount namespace cannot be made private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return why;
}

enum class Disk { Here, Tmpfs, Overlay, Fat, Ext4NoBirthTime };

inline const char* disk_name(Disk d) {
  switch (d) {
    case Disk::Here: return "the test's own folder";
    case Disk::Tmpfs: return "tmpfs";
    case Disk::Overlay: return "overlay";
    case Disk::Fat: return "FAT (umask=0)";
    case Disk::Ext4NoBirthTime: return "ext4 with 128-byte inodes";
  }
  return "";
}

class TestMount {
 public:
  // `fill` makes what the test needs in the new file system's root before
  // anything else uses it: for an overlay, in its lower layer before the
  // overlay is mounted (so that what it makes is copied up when written).
  explicit TestMount(Disk disk, const std::function<void(const fs::path&)>& fill = {}) : disk_(disk) {
    fs::permissions(dir_.path(), fs::perms(0755));
    if (disk == Disk::Here) {
      root_ = dir_.path();
      if (fill) fill(root_);
      return;
    }
    if (why_ = own_mount_namespace(); !why_.empty()) return;
    switch (disk) {
      case Disk::Here: break;
      case Disk::Tmpfs:
        root_ = dir_.path() / "m";
        fs::create_directory(root_);
        if (!mount_tmpfs(root_)) return;
        break;
      case Disk::Overlay: {
        // Its layers on a tmpfs of their own: the test's folder may itself
        // lie on an overlay, which cannot be an upper layer.
        const fs::path base = dir_.path() / "layers";
        fs::create_directory(base);
        if (!mount_tmpfs(base)) return;
        for (const char* d : {"lower", "upper", "work", "merged"}) fs::create_directory(base / d);
        fs::permissions(base / "lower", fs::perms(0755));
        fs::permissions(base / "upper", fs::perms(0755));
        if (fill) fill(base / "lower");
        root_ = base / "merged";
        const std::string opts = "lowerdir=" + (base / "lower").string() + ",upperdir=" + (base / "upper").string() +
                                 ",workdir=" + (base / "work").string();
        if (::mount("overlay", root_.c_str(), "overlay", 0, opts.c_str()) != 0) {
          why_ = std::string("mount -t overlay: ") + std::strerror(errno);
          return;
        }
        mounts_.push_back(root_);
        fs::permissions(root_, fs::perms(0755));
        mounted_ = true;
        return;  // filled already
      }
      case Disk::Fat:
        if (!mount_image({"mkfs.vfat", "-F", "32"}, "vfat", "loop,umask=0")) return;
        break;
      case Disk::Ext4NoBirthTime:
        if (!mount_image({"mkfs.ext4", "-q", "-F", "-I", "128"}, "ext4", "loop")) return;
        fs::permissions(root_, fs::perms(0755));
        break;
    }
    mounted_ = true;
    if (fill) fill(root_);
  }
  ~TestMount() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  bool mounted() const { return disk_ == Disk::Here || mounted_; }
  std::string why_not() const { return std::string(disk_name(disk_)) + " not mounted: " + why_; }
  // The root of the mounted file system (the merged view of an overlay).
  const fs::path& path() const { return root_; }

 private:
  bool mount_tmpfs(const fs::path& at) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
      why_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
      return false;
    }
    mounts_.push_back(at);
    return true;
  }

  // A 64 MiB image made by `mkfs` (the image's path appended), mounted by
  // mount(8), which sets up the loop device and frees it at the unmount.
  bool mount_image(std::vector<std::string> mkfs, const std::string& type, const std::string& options) {
    const fs::path image = dir_.path() / "disk.img";
    {
      std::error_code ec;
      std::ofstream(image).close();
      fs::resize_file(image, 64u << 20, ec);
      if (ec) {
        why_ = "the disk image cannot be made: " + ec.message();
        return false;
      }
    }
    mkfs.push_back(image.string());
    if (!run_silently(mkfs)) {
      why_ = mkfs.front() + " failed (is it installed?)";
      return false;
    }
    root_ = dir_.path() / "m";
    fs::create_directory(root_);
    if (!run_silently({"mount", "-t", type, "-o", options, image.string(), root_.string()})) {
      why_ = "mount -t " + type + " -o " + options + " refused (no loop devices, or no " + type + " in this kernel)";
      return false;
    }
    mounts_.push_back(root_);
    return true;
  }

  Disk disk_;
  TempDir dir_;
  fs::path root_;
  std::vector<fs::path> mounts_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace corv::test
