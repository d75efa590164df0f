#pragma once
// Byte-level text helpers for paths, whose names are raw bytes on Linux but
// must be UTF-8 wherever users read them or JSON carries them.
#include <filesystem>
#include <string>
#include <string_view>

namespace corv {

bool utf8_valid(std::string_view bytes);

// The text form users see: every invalid UTF-8 sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
inline std::string path_lossy_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace corv

#include <optional>
#include <vector>

namespace corv {

// The components of a path the way they name places: repeated separators,
// a trailing separator and "." components (but a leading one) say nothing.
std::vector<std::string> path_components(const std::filesystem::path& p);

// Component-by-component equality in the sense above.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The last component when it is a plain name (not "/", ".", ".." or absent).
std::optional<std::string> last_normal_component(const std::filesystem::path& p);

}  // namespace corv
