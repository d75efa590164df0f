/*
 * Turns an item's status, counters and speed into the words, colours and icon of its row, and the
 * link state into the message of an empty table. No state is kept between calls; an empty optional
 * means the cell has nothing to show.
 */
#include "downloads/row_texts.hpp"

#include "corv/category.hpp"
#include "widgets/format.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corv {

std::string_view status_label(Status status) {
  switch (status) {
    case Status::Queued:
      return "Na fila";
    case Status::Downloading:
      return "Baixando";
    case Status::Paused:
      return "Pausado";
    case Status::Completed:
      return "Concluído";
    case Status::Failed:
      return "Falhou";
  }
  // Reached only by a value outside the listed statuses.
  return "";
}

ColorPair status_colour(Status status) {
  switch (status) {
    case Status::Queued:
      return palette::muted_text;
    case Status::Downloading:
      return palette::accent;
    case Status::Paused:
      return palette::amber;
    case Status::Completed:
      return palette::success_text;
    case Status::Failed:
      return palette::red;
  }
  return palette::muted_text;
}

Icon row_icon(const Item& item) {
  // Tested first, so a torrent's name plays no part in its icon.
  if (item.kind == ItemKind::Torrent) return Icon::Magnet;
  return category_icon(category_of(display_name(item)));
}

std::optional<std::string> size_cell_text(const Item& item) {
  if (item.total > 0) return format_size(static_cast<double>(item.total));
  if (item.downloaded > 0) return format_size(static_cast<double>(item.downloaded));
  return std::nullopt;
}

std::optional<std::string> speed_cell_text(const Item& item, double speed) {
  // Written as a negated comparison so that a NaN speed is rejected too; `speed < 1.0` would let
  // it through.
  if (item.status != Status::Downloading || !(speed >= 1.0)) return std::nullopt;
  return format_speed(speed);
}

std::optional<std::string> remaining_cell_text(const Item& item, double speed) {
  if (item.status != Status::Downloading || item.total == 0) return std::nullopt;
  // The counters are unsigned, so subtracting past the total would wrap to a huge number. With 120
  // bytes received of 100, this gives 0.
  const std::uint64_t left = item.downloaded >= item.total ? 0 : item.total - item.downloaded;
  // A low speed is not filtered out here but passed on to format_remaining.
  return format_remaining(left, speed);
}

ProgressCaption progress_caption(const Item& item) {
  // Comes before the torrent case, so a paused torrent says "Pausado" and not its number of peers.
  if (item.status == Status::Paused) return {"Pausado", palette::secondary_text};
  if (item.kind == ItemKind::Torrent) return {fmt::format("{} pares", item.peers), palette::blue};
  return {"Baixando", palette::muted_text};
}

EmptyStateContent empty_state_content(ServiceLink link, bool list_empty) {
  // The link is checked before the list: without a connection, an empty list does not show that
  // there are no downloads. The add button is offered only in the empty-list case below.
  if (link == ServiceLink::Connecting) {
    return {Icon::Clock, "Conectando ao serviço…", "O serviço de downloads está iniciando", false};
  }
  if (link == ServiceLink::TurnedAway) {
    return {Icon::Clock, "Conectando ao serviço…", "O serviço está atendendo conexões demais; tentando de novo…",
            false};
  }
  if (list_empty) {
    return {Icon::Download, "Nenhum download ainda", "Cole um endereço com Ctrl+V ou baixe algo no navegador", true};
  }
  return {Icon::Search, "Nenhum download neste filtro", "Escolha outro filtro na barra lateral ou limpe a busca",
          false};
}

}  // namespace corv
