#pragma once
// The login-session autostart entry that starts the window minimised.
#include <optional>
#include <string>
#include <string_view>

namespace corv {

// Writes (on) or removes (off) "corvane.desktop" in the user's autostart
// folder. A failure is reported as one line on standard error and otherwise
// ignored.
void sync_autostart(bool on);

// What sync_autostart does, with the line it would report (without the line
// break) returned instead of printed; none when there is nothing to report.
std::optional<std::string> update_autostart(bool on);

// `path` as one quoted argument of an entry's Exec key, written so that a
// desktop reading the entry gets exactly that path back: no character of it
// can end the quote, start another key or expand into something else.
std::string exec_quoted(std::string_view path);

// The whole entry for the program at `program_path`.
std::string autostart_entry(std::string_view program_path);

}  // namespace corv
