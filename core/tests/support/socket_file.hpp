#pragma once
// A socket left under a name by a program that has ended: the file stays,
// and opening it gives no file to read (ENXIO).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace corv::test {

inline void leave_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof addr.sun_path) << path;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  ::close(fd);
  ASSERT_EQ(rc, 0) << path << ": " << std::strerror(err);
}

}  // namespace corv::test
