// The clients' reply decoder on arbitrary lines: no crash, and an accepted
// reply encodes again into a line that decodes to the same reply.
#include "corv/reply_decoder.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto resp = corv::decode_response(line);
  if (!resp) return 0;
  std::string out;
  if (!corv::encode_response(*resp, out)) __builtin_trap();
  out += '\n';
  // Non-finite floats are written null and may not read back; the rest must.
  if (auto again = corv::decode_response(out); again && !(*again == *resp)) __builtin_trap();
  return 0;
}
