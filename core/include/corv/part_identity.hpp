#pragma once
// What ties a resume record to the one "{}.part" it was written for: the
// file's inode number and, where the file system keeps one, its birth time.
// Whoever chooses a file's name and bytes chooses neither, so a record
// planted beside a data file, or left over from an earlier file of that
// name, does not match it.
#include <cstdint>
#include <optional>

#include "corv/engine_error.hpp"
#include "corv/result.hpp"

namespace corv {

struct PartIdentity {
  std::uint64_t inode = 0;
  // Nanoseconds since 1970-01-01 UTC; absent where the file system keeps no
  // birth time (or one before 1970).
  std::optional<std::uint64_t> birth_ns;
  friend bool operator==(const PartIdentity&, const PartIdentity&) = default;
};

// The identity of an open file; Disk when its metadata cannot be read.
Result<PartIdentity, EngineError> part_identity(int fd);

}  // namespace corv
