// File names from outside: Content-Disposition values, address paths and
// percent escapes. The name the engine suggests must always be one usable
// path component, and the decoder's output valid UTF-8.
// Input: "<Content-Disposition value>\n<final address>".
#include "corv/json.hpp"
#include "corv/probe.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") __builtin_trap();
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == '\0' || c < 0x20 || c == 0x7f) __builtin_trap();
  }
  if (name.front() == '.') __builtin_trap();
  // Nor may it end like a download's work file, as a folder that ignores
  // case and trailing dots (vfat, exFAT, casefolded ext4) would read it: a
  // later download of the shorter name would take it for its own.
  std::string folded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 2, "\xC5\xBF") == 0) {  // U+017F, the long s
      folded += 's';
      ++i;
    } else {
      const char c = name[i];
      folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
  }
  while (!folded.empty() && folded.back() == '.') folded.pop_back();
  for (std::string_view ending : {".part", ".part.json", ".part.json.tmp"}) {
    if (std::string_view(folded).ends_with(ending)) __builtin_trap();
  }
  // C1 controls (U+0080 to U+009F) go too.
  if (corv::json::is_utf8(name)) {
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
      const auto lead = static_cast<unsigned char>(name[i]);
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) __builtin_trap();
      // So do the bidi controls, which would show the name in another order.
      if (lead == 0xD8 && next == 0x9C) __builtin_trap();  // U+061C
      if (lead == 0xE2 && i + 2 < name.size()) {
        const auto last = static_cast<unsigned char>(name[i + 2]);
        if (next == 0x80 && (last == 0x8E || last == 0x8F || (last >= 0xAA && last <= 0xAE))) __builtin_trap();
        if (next == 0x81 && last >= 0xA6 && last <= 0xA9) __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);

  const std::string decoded = corv::percent_decode_lossy(all);
  if (!corv::json::is_utf8(decoded)) __builtin_trap();

  check_name(corv::sanitize_file_name(all));

  const std::size_t cut = all.find('\n');
  const std::string disposition(all.substr(0, cut));
  const std::string_view url = cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);
  check_name(corv::file_name_from_disposition(&disposition, url));
  check_name(corv::file_name_from_disposition(nullptr, all));
  return 0;
}
