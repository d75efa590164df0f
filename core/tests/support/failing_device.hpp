#pragma once
// A file system whose device has failed: every request to it, even a look at
// its root folder, is answered with EIO. Served by a thread of the test
// over the kernel's user-space file system device. Mounting needs root (and
// /dev/fuse); without them `mounted()` is false and the test skips.
#include "temp_dir.hpp"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace corv::test {

class FailingDevice {
 public:
  FailingDevice() {
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (device_ < 0 || stop_ < 0) return;
    const std::string opts = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0";
    mounted_ = ::mount("corv-failing", dir_.str().c_str(), "fuse.corv-failing", MS_NOSUID | MS_NODEV,
                       opts.c_str()) == 0;
    if (mounted_) server_ = std::thread([this] { serve(); });
  }
  ~FailingDevice() {
    if (mounted_) ::umount2(dir_.str().c_str(), MNT_DETACH);
    if (server_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      server_.join();
    }
    // Closing the device ends the connection: anything still waiting on it
    // fails at once.
    if (device_ >= 0) ::close(device_);
    if (stop_ >= 0) ::close(stop_);
  }
  FailingDevice(const FailingDevice&) = delete;
  FailingDevice& operator=(const FailingDevice&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

 private:
  void serve() {
    // The kernel refuses reads into buffers smaller than its largest write.
    std::vector<char> buf(1 << 18);
    for (;;) {
      pollfd fds[2] = {{device_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(device_, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
        return;  // ENODEV: unmounted
      }
      if (static_cast<std::size_t>(n) < sizeof(fuse_in_header)) continue;
      fuse_in_header in{};
      std::memcpy(&in, buf.data(), sizeof in);
      switch (in.opcode) {
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: break;  // no answer is awaited
        case FUSE_INIT: {
          struct {
            fuse_out_header head;
            fuse_init_out init;
          } out{};
          out.head = fuse_out_header{sizeof out, 0, in.unique};
          out.init.major = FUSE_KERNEL_VERSION;
          out.init.minor = FUSE_KERNEL_MINOR_VERSION;
          out.init.max_write = 4096;
          (void)!::write(device_, &out, sizeof out);
          break;
        }
        default: {
          const fuse_out_header out{sizeof(fuse_out_header), -EIO, in.unique};
          (void)!::write(device_, &out, sizeof out);
        }
      }
    }
  }

  TempDir dir_;
  int device_ = -1;
  int stop_ = -1;
  bool mounted_ = false;
  std::thread server_;
};

}  // namespace corv::test
