#pragma once
// The number rules of the settings rows: how stored values are held within a
// row's bounds, how a drag or a typed text becomes a value, and how values
// are shown. Pure functions; the widgets in value_fields.hpp apply them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corv {

// A decimal number typed by the user: white space around it is ignored, a
// leading "+" is allowed and "," counts as the decimal point. Read with
// std::from_chars, so the result never depends on the process locale. None
// for an empty text, a text that is not entirely one number, or NaN.
std::optional<double> parse_typed_number(std::string_view text);

// A typed number for a whole-number field: truncated, a negative number gives
// 0, and it is held at most `max`.
std::uint64_t typed_whole(double typed, std::uint64_t max);

// A typed number held within lo..hi.
double typed_within(double typed, double lo, double hi);

// The 32-bit copy a stepper row edits: a stored value that does not fit 32
// bits counts as 1; then it is held within min..max.
std::uint32_t stepper_copy(std::uint64_t stored, std::uint32_t min, std::uint32_t max);

// The stepper's buttons: one down while above min, one up while below max.
bool can_step_down(std::uint32_t value, std::uint32_t min);
bool can_step_up(std::uint32_t value, std::uint32_t max);

// A whole-number drag field moved `points` (logical points, negative to the
// left) from `start`, at `per_point` per point: rounded, held within 0..max.
std::uint64_t dragged_whole(std::uint64_t start, double points, double per_point, std::uint64_t max);

// The decimal drag field: 0.1 per point, rounded to one decimal, held within
// lo..hi.
double dragged_tenths(double start, double points, double lo, double hi);

// The 16-bit port as the drag row edits it, and back (held at most 65535).
std::uint64_t port_copy(std::uint16_t port);
std::uint16_t port_store(std::uint64_t copy);

// The interface zoom: 0.8 to 1.6 (as single-precision values) in steps of
// 0.05.
inline constexpr float kZoomMin = 0.8f;
inline constexpr float kZoomMax = 1.6f;
inline constexpr double kZoomStep = 0.05;
float snap_zoom(double value);
// The zoom at a fraction 0..1 of the slider's rail.
float zoom_at(double fraction);
// Where a zoom sits on the rail, 0..1.
double zoom_fraction(float zoom);
// The zoom box's typed text: a percentage, with or without "%".
std::optional<float> parse_zoom_text(std::string_view text);

// Texts shown by the fields.
std::string whole_text(std::uint64_t value, std::string_view suffix);  // "1024 KiB/s"
std::string tenths_text(double value);                                 // "0.0"
std::string zoom_text(float zoom);                                     // "115%"
// The text a field starts its text entry with: the value in full.
std::string plain_number_text(double value);

}  // namespace corv
