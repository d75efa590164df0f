#pragma once
// The first-run dialog: tune the limits to this machine (optionally measuring
// the connection and sorting new downloads by type), or skip it.
#include "state/app.hpp"
#include "corv/config.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace corv {

// The confirming button's text: "Ajustando…" while busy.
std::string_view setup_confirm_text(bool busy);

// What "Agora não" sends: the saved settings with only `setup_done` set.
command::SetConfig skip_setup_command(const Config& config);

// The dialog's content for one frame, `width` points wide. It never asks to
// close: it goes away once the saved settings say `setup_done`. Both buttons
// are disabled while the backend is busy.
void setup_dialog(float width, bool& measure, bool& organize, bool busy, std::vector<UiAction>& actions,
                  const std::optional<Config>& config);

// One option: its switch bound to `value`, a title and a hint, in a card
// `width` points wide.
void setup_option_card(float width, bool& value, const char* str_id, std::string_view title, std::string_view hint);

}  // namespace corv
