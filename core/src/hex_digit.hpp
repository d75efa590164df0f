#pragma once
// The value of one hexadecimal digit, for the percent escapes and numbers of
// addresses; ASCII only, whatever the locale.

namespace corv {

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace corv
