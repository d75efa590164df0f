#pragma once
// The notices the window shows after an organize, an undo or an auto-tune.
#include "corv/response.hpp"

#include <cstdint>
#include <string>

namespace corv {

std::string organize_notice(const Report& report);
std::string undo_notice(std::uint64_t restored);
std::string tuned_notice(const Tuned& tuned);

}  // namespace corv
