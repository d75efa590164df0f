#include "corv/part_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

namespace corv {

// The device number is left out on purpose: the record lies in the data
// file's own folder, so on its file system, and the number of a removable
// disk, a btrfs subvolume or a mapped device may change at the next mount,
// which would throw good progress away.
Result<PartIdentity, EngineError> part_identity(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_INO) != 0) {
    PartIdentity id{sx.stx_ino, std::nullopt};
    constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
    const std::int64_t seconds = sx.stx_btime.tv_sec;
    if ((sx.stx_mask & STATX_BTIME) != 0 && seconds >= 0 &&
        static_cast<std::uint64_t>(seconds) < std::numeric_limits<std::uint64_t>::max() / kNsPerSecond) {
      id.birth_ns = static_cast<std::uint64_t>(seconds) * kNsPerSecond + sx.stx_btime.tv_nsec;
    }
    return id;
  }
  // A system without statx (or a sandbox that forbids it) still gives the
  // inode, and gives it the same way every time.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(EngineError::disk(errno));
  return PartIdentity{static_cast<std::uint64_t>(st.st_ino), std::nullopt};
}

}  // namespace corv
