#pragma once
// The per-frame update: one consistent copy of the shared state, the window
// brought in line with the saved settings, the window-wide shortcuts, the
// four panels, the open dialogs, then the actions queued during the frame.
#include "state/app.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiContext;

namespace corv {

// What the frame asks of the world outside the GUI context. The defaults are
// the real ones; tests replace them to watch the calls.
struct FrameHost {
  std::function<void()> minimize;                           // the window becomes minimised
  std::function<void(const std::string&)> open_folder;      // default: xdg-open
  std::function<void(bool)> sync_autostart;                 // default: the autostart entry
};
FrameHost default_frame_host(std::function<void()> minimize);

// One frame of the window, between the toolkit's new-frame and render calls.
void update_frame(App& app, ImGuiContext* ctx, const FrameHost& host);

// Carries out the frame's pending actions in the order pushed, then empties
// the list (the last step of update_frame).
void carry_out(App& app, std::vector<UiAction>& actions, const FrameHost& host);

// The modal frame of a dialog: a scrim over the whole window and, above it,
// the dialog frame centred in the window, holding `body` at `width` points.
// Returns the close request: a primary click on the scrim, or the body's own.
bool show_modal(std::string_view salt, float width, const std::function<void(float width, bool& close)>& body);

// Whether a pasted text opens the add dialog: trimmed of white space, it
// starts with "http" or "magnet:" (case-sensitive).
bool paste_opens_add_dialog(std::string_view pasted);

// Starts `xdg-open path` with the standard streams on the null device and
// does not wait for it; a failure to start is ignored. Finished children are
// reaped by `reap_children`.
void open_with_xdg_open(const std::string& path);
void reap_children();

}  // namespace corv
