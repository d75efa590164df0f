#pragma once
// Paths compared and taken apart by their components, the way they name
// places: repeated separators, a trailing separator and "." components (but
// a leading one) say nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corv {

std::vector<std::string> path_components(const std::filesystem::path& p);

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The last component when it is a plain name (not "/", ".", ".." or absent).
std::optional<std::string> last_normal_component(const std::filesystem::path& p);

}  // namespace corv
