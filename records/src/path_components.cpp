/*
 * Splits paths into their parts by text alone, without asking the disk; comparison and last-name
 * lookup both work on that list.
 */
#include "path_components.hpp"

namespace corv {

std::vector<std::string> path_components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty()) continue;
    // Only a leading "." stays: "./a/./b/" gives ".", "a", "b", so it differs from "a/b".
    if (s == "." && !out.empty()) continue;
    out.push_back(s);
  }
  return out;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

std::optional<std::string> last_normal_component(const std::filesystem::path& p) {
  auto parts = path_components(p);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "." || last == ".." || last == "/") return std::nullopt;
  return last;
}

}  // namespace corv
