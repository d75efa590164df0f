#pragma once
// Threads other than the UI thread (the backend, a folder picker) ask the
// window for new frames here; the window loop wakes up and draws.

namespace corv {

// Any thread. Does nothing while no window loop runs.
void request_repaint();

// UI thread: whether a repaint was asked for since the last call.
bool take_repaint_request();

// The window loop says when it starts and stops accepting requests.
void set_repaint_target(bool running);

}  // namespace corv
