#pragma once
// The line `corv get` redraws on standard error while a download runs.
#include <cstdint>
#include <string>

namespace corv {

// A byte count in steps of 1024 up to TiB, one decimal: "512.0 B", "1.5 KiB".
std::string progress_size(double bytes);

// "{:>5.1}%  {} / {}  {}/s" when the total is known, else "{}  {}/s"; the
// speed is the average since the start. No carriage return, no newline.
std::string progress_line(std::uint64_t downloaded, std::uint64_t total, double elapsed_secs);

}  // namespace corv
