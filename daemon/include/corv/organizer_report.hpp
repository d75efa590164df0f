#pragma once
// What organizing a folder did, as carried in the "organized" reply.
#include <cstdint>
#include <map>
#include <string>

// The reply records live with the replies; this header stands in for them
// until they are there.
#if __has_include("corv/response.hpp")
#include "corv/response.hpp"
#else
namespace corv {

struct Report {
  std::uint64_t moved = 0;
  std::uint64_t busy = 0;     // left in place: another program holds them open
  std::uint64_t skipped = 0;  // hidden, partial/temporary or non-UTF-8 names
  std::uint64_t failed = 0;
  // Moves per destination folder; std::map orders the names by their bytes.
  std::map<std::string, std::uint64_t> per_folder;

  bool operator==(const Report&) const = default;
};

}  // namespace corv
#endif
