// The "config.toml" reader on arbitrary bytes: it must never crash.
#include "corv/config_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = corv::read_config_text(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)config;
  return 0;
}
