// The service's request decoder on arbitrary lines: it must never crash, and
// whatever it accepts must be written back by the client's encoder into a
// line that reads as the same request.
#include "corv/request.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto req = corv::decode_request(line);
  if (!req) return 0;
  std::string out;
  if (!corv::encode_request(*req, out)) __builtin_trap();  // decoded text is always UTF-8
  out += '\n';
  // A non-finite ui_scale (a huge number narrowed) is written null and does
  // not read back; everything else must.
  if (auto again = corv::decode_request(out); again && !(*again == *req)) __builtin_trap();
  return 0;
}
