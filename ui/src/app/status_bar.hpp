#pragma once
// The bar along the bottom of the window: how many items are listed and
// downloading with the total speed at the left; at the right the backend's
// connection state, its busy text or last notice, and its last error. A click
// on the notice or the error dismisses it.
#include "state/app.hpp"
#include "corv/item.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corv {

using ActionList = std::vector<UiAction>;

// What the per-frame update hands the bar; every pointer is set.
struct StatusBarInputs {
  std::size_t downloading_count = 0;
  const std::vector<Item>* items = nullptr;
  double total_speed = 0.0;
  bool connected = false;
  const std::optional<std::string>* busy = nullptr;
  const std::optional<std::string>* notice = nullptr;
  ActionList* actions = nullptr;
  const std::optional<std::string>* error = nullptr;
};

// The texts of the bar, decided apart from drawing.
struct StatusTexts {
  std::string summary;                // muted, monospace
  std::optional<std::string> speed;   // amber, right after the summary; only while something downloads
  std::string_view connection;        // "Serviço ativo" or "Conectando…"
  std::optional<std::string> busy;    // secondary text
  std::optional<std::string> notice;  // "{}  ✕"; never while busy
  std::optional<std::string> error;   // "{}  ✕"
};

StatusTexts status_texts(std::size_t downloading_count, std::size_t listed, double total_speed, bool connected,
                         const std::optional<std::string>& busy, const std::optional<std::string>& notice,
                         const std::optional<std::string>& error);

// "Serviço ativo" or "Conectando…".
std::string_view connection_text(bool connected);

// A dismissable message: "{}  ✕".
std::string dismissable_text(std::string_view message);

// The whole bar for one frame, filling the current window's content region.
void status_bar(const StatusBarInputs& in);

// The right-hand part, laid out from the right edge of the content region
// leftwards, down to the cursor; pushes DismissNotice / DismissError on a
// click of the notice / the error.
void status_chip(bool connected, const std::optional<std::string>& busy, const std::optional<std::string>& notice,
                 const std::optional<std::string>& error, ActionList& actions);

}  // namespace corv
