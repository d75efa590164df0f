#pragma once
// A removable disk as a desktop mounts it for a user: FAT with umask=0 or,
// where the kernel has no FAT, NTFS through ntfs-3g without a umask. Every
// file and folder on it shows mode 0777 and the user as its owner, whoever
// made it, and a chmod changes nothing. The image lives in a folder of the
// test's own; the mount is made in a mount namespace of the test's own (the
// calling thread's, which the programs it starts inherit), so nothing of it
// is seen outside and it goes when the test ends. Where the tools are
// missing or mounting is refused, `mounted()` is false and `why_not()` says
// why, for GTEST_SKIP.
#include "held_folder_cases.hpp"
#include "local_user.hpp"
#include "test_server.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <string>

namespace corv::test {

class RemovableDisk {
 public:
  RemovableDisk(uid_t uid, gid_t gid) {
    if (::geteuid() != 0) {
      why_ = "mounting a disk image needs root";
      return;
    }
    // Made once per thread: later mounts of the test stay in the same one.
    thread_local const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!own_namespace) {
      why_ = "a mount namespace of the test's own cannot be made here";
      return;
    }
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::create_directory(mount_point());
    const std::string image = (dir_.path() / "disk.img").string();
    const std::string ids = "uid=" + std::to_string(uid) + ",gid=" + std::to_string(gid);
    if (!run_silently({"truncate", "-s", "64M", image})) {
      why_ = "the disk image cannot be made";
      return;
    }
    if (run_silently({"mkfs.vfat", image}) &&
        run_silently({"mount", "-t", "vfat", "-o", "loop,umask=0," + ids, image, mount_point().string()})) {
      kind_ = "FAT";
    } else if (run_silently({"mkntfs", "-F", "-Q", image}) &&
               run_silently({"ntfs-3g", "-o", ids + ",windows_names", image, mount_point().string()})) {
      kind_ = "NTFS";
    } else {
      why_ = "neither a FAT image (mkfs.vfat, mount) nor an NTFS one (mkntfs, ntfs-3g) can be mounted here";
      return;
    }
    mounted_ = true;
  }
  ~RemovableDisk() {
    // The FUSE process of an NTFS disk ends with its mount.
    if (mounted_) ::umount2(mount_point().c_str(), MNT_DETACH);
  }
  RemovableDisk(const RemovableDisk&) = delete;
  RemovableDisk& operator=(const RemovableDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  const std::string& kind() const { return kind_; }
  fs::path path() const { return dir_.path() / "disk"; }

 private:
  fs::path mount_point() const { return path(); }

  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
  std::string kind_;
};

// Downloads onto such a disk, started afresh and paused half way; the
// destination is relative to the disk.
inline const std::vector<HeldFolderCase>& removable_disk_cases() {
  static const std::vector<HeldFolderCase> cases = {
      {"fresh.bin", "dl", nullptr, Midway::None, false, "dl/fresh.bin", ""},
      {"paused.bin", "dl", nullptr, Midway::PauseOnly, false, "dl/paused.bin", ""},
  };
  return cases;
}

// The program waits until the download has saved its progress before it
// pauses a case.
inline bool progress_saved(const HeldFolderCase& c, const fs::path& dest) {
  return fs::exists(dest / (c.name + ".part")) && fs::exists(dest / (c.name + ".part.json"));
}

// After case `c` ended as `seen`, with `log` what the program logged: done,
// whole, resumed where it was paused, and nothing left beside the file.
inline void expect_removable_disk_case(const HeldFolderCase& c, const RemovableDisk& disk, const FinishSeen& seen,
                                       const std::string& log) {
  SCOPED_TRACE(disk.kind());
  ASSERT_TRUE(seen.completed) << seen.error;
  EXPECT_EQ(seen.path, (disk.path() / c.finishes_as).string());
  EXPECT_TRUE(read_file(seen.path) == expected_body(kHeldCaseSize));
  EXPECT_EQ(log.find("Estado salvo descartado"), std::string::npos) << log;
  for (const auto& e : fs::directory_iterator(fs::path(seen.path).parent_path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.find(".part") == std::string::npos && !name.ends_with(".tmp")) << "left behind: " << name;
  }
}

}  // namespace corv::test
