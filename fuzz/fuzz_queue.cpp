// The "queue.json" reader on arbitrary bytes: no crash, and an accepted queue
// is written and read back unchanged.
#include "corv/item.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto items = corv::read_queue(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!items) return 0;
  auto text = corv::write_queue(*items);
  if (!text) __builtin_trap();
  auto again = corv::read_queue(*text);
  if (!again || !(*again == *items)) __builtin_trap();
  return 0;
}
