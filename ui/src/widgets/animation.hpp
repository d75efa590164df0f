#pragma once

// Per-widget animation memory. Values live in the current window's ImGui
// state storage under ids derived from the widget's id and a salt per kind of
// animation; time comes from ImGui::GetTime(), so they advance with the
// frames' delta time whether or not the widget is drawn every frame.

#include <imgui.h>

namespace corv {

inline constexpr float hover_seconds = 0.12f;
inline constexpr float press_seconds = 0.08f;
inline constexpr float switch_seconds = 0.16f;
inline constexpr float pressed_scale = 0.97f;

// Eased amount 0..1 following `target`: a linear progress covers the whole
// way in `seconds`, and the result is `ease_out` of it. The first call for an
// id starts at the target.
float animate_bool(ImGuiID id, unsigned salt, bool target, float seconds);

// Value that moves linearly from wherever it is to `target` within `seconds`
// each time the target changes. The first call for an id starts at the target.
float animate_to(ImGuiID id, unsigned salt, float target, float seconds);

// Salts of the widgets' animations.
inline constexpr unsigned hover_salt = 0x686f7672u;
inline constexpr unsigned press_salt = 0x70726573u;
inline constexpr unsigned on_salt = 0x6f6e6f6eu;

}  // namespace corv
