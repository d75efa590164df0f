// The resume-record reader ("{}.part.json") on arbitrary bytes: no crash, an
// accepted record is written and read back unchanged, and the segment table
// built from it (as a resumed download does) stays within its bounds.
#include "corv/resume_state.hpp"
#include "corv/segment_table.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = corv::state_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) return 0;
  const std::string text = corv::state_to_json(*state);
  if (text.find('\n') != std::string::npos) __builtin_trap();  // one line
  auto again = corv::state_from_json(text);
  if (!again || !(*again == *state)) __builtin_trap();

  if (state->segments.size() > 256) return 0;
  corv::SegmentTable table(state->segments);
  for (int i = 0; i < 64; ++i) {
    auto work = table.next_work();
    if (!work) break;
    if (work->end.load() < work->start && !work->finished()) __builtin_trap();
  }
  (void)table.remaining_bytes();
  auto snapshot = table.snapshot_state(*state);
  for (std::size_t i = 1; i < snapshot.segments.size(); ++i) {
    if (snapshot.segments[i - 1].start > snapshot.segments[i].start) __builtin_trap();
  }
  return 0;
}
