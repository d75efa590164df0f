#include "instance_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corv {

VoidResult<ServiceError> lock_single_instance(const std::filesystem::path& queue_file) {
  const auto path = queue_file.parent_path() / "daemon.lock";
  // Kept open on purpose for the life of the process: closing it would give
  // the lock back. O_CLOEXEC keeps it out of any program we start.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(ServiceError::io_errno(errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return Ok{};
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return fail(ServiceError::already_running());
  return fail(ServiceError::io_errno(err));
}

}  // namespace corv
