/*
 * Formats the counts and measurements in the service's replies as Portuguese notices, without
 * touching any shared state.
 */
#include "backend/result_texts.hpp"

#include <fmt/format.h>

namespace corv {

std::string organize_notice(const Report& r) {
  // All three counts must be zero: with 0 moved and 2 busy, the text reports 0 files organized and
  // then the 2 in use.
  if (r.moved == 0 && r.busy == 0 && r.failed == 0) {
    return "Nada para organizar: os arquivos já estão nas pastas certas.";
  }
  std::string text = fmt::format("{} arquivo(s) organizados em {} pasta(s).", r.moved, r.per_folder.size());
  if (r.busy > 0) text += fmt::format(" {} em uso ficaram no lugar.", r.busy);
  if (r.failed > 0) text += fmt::format(" {} não puderam ser movidos.", r.failed);
  return text;
}

std::string undo_notice(std::uint64_t restored) {
  return fmt::format("Desfeito: {} arquivo(s) voltaram para onde estavam.", restored);
}

std::string tuned_notice(const Tuned& t) {
  // {:.0f} rounds an exact half to the even neighbour, as shown to users.
  const std::string speed =
      t.profile.mbps ? fmt::format("conexão ≈ {:.0f} Mb/s", *t.profile.mbps) : std::string("conexão não medida");
  // Chosen independently of the speed text, so a failed measurement without a speed shows both
  // "conexão não medida" and this remark.
  const char* fallback = t.measure_failed ? " (a medição falhou, usei só o hardware)" : "";
  return fmt::format("Pronto: {}{}, {} conexões por download, {} downloads ao mesmo tempo.", speed, fallback,
                     t.tuning.connections_per_download, t.tuning.max_concurrent_downloads);
}

}  // namespace corv
