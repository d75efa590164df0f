#include "organizer_log_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corv {
namespace {

// One mutex for every log: organizer work is rare and short, and a single
// lock leaves no room for ordering mistakes.
std::mutex& process_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::filesystem::path organizer_lock_path(const std::filesystem::path& log) {
  std::filesystem::path p = log;
  p.replace_extension("lock");
  return p;
}

OrganizerLogLock::OrganizerLogLock(const std::filesystem::path& log) : local_(process_mutex()) {
  // The log itself is replaced by rename on every rewrite, so the advisory
  // lock lives on a sibling that is never replaced. When the sibling cannot
  // be made (no folder yet, a read-only folder), no other process can be
  // changing the log there either, and the operation goes on with the
  // in-process lock alone; its own file errors are reported as usual. Only
  // this user's programs take it: 0600, or under umask 000 anyone could hold
  // it for good and stall every organize and undo.
  fd_ = ::open(organizer_lock_path(log).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

OrganizerLogLock::~OrganizerLogLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

}  // namespace corv
