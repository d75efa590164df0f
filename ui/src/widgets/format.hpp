#pragma once
// The short texts the window shows for names, sizes, speeds, remaining times
// and ages. Every panel goes through these so that they all agree.
#include "corv/item.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corv {

// The final file's name, else the stored file name, else the last segment of
// the address (the whole address when that segment is empty or holds ":").
std::string display_name(const Item& item);

// Steps of 1024: "1023 B", "1.0 KiB" ... "2048.0 TiB". Negative counts show 0.
std::string format_size(double bytes);
// format_size followed by "/s".
std::string format_speed(double bytes_per_second);
// "{} s", "{} min {:02} s" or "{} h {:02} min"; none below 1 byte per second.
std::optional<std::string> format_remaining(std::uint64_t bytes_left, double bytes_per_second);
// "—" for 0, else "agora", "há {} min", "há {} h" or "há {} d" against now.
std::string format_age(std::uint64_t added_at);
// The same against a given clock reading in Unix seconds.
std::string format_age(std::uint64_t added_at, std::uint64_t now);

// downloaded / total, at most 1; none while the size is unknown.
std::optional<float> progress_fraction(const Item& item);
// The fraction as a whole percentage: "50%", "100%" for 99.7 %.
std::string percent_text(float fraction);

}  // namespace corv
