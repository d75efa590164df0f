/*
 * Tells passing system shortages from other engine errors and makes a caller pause before its next
 * try; the wait itself does not check the error.
 */
#include "corv/shortage.hpp"

#include "corv/download_options.hpp"
#include "corv/os_error.hpp"
#include "engine_log.hpp"

#include <fmt/format.h>

namespace corv {

bool is_shortage(const EngineError& error) {
  const bool carries = error.kind == EngineError::Kind::Disk || error.kind == EngineError::Kind::Network;
  // An errno of zero names no system cause, so it never counts as passing.
  return carries && error.os_errno != 0 && is_passing_error(error.os_errno);
}

bool wait_out_shortage(const EngineError& error, const CancelToken& token) {
  engine_warn_repeating(repeat_kind("shortage", error), [&] {
    return fmt::format("Recursos do sistema em falta, nova tentativa em breve: {}", engine_error_text(error));
  });
  return sleep_or_cancel(kShortageRetry, token);
}

}  // namespace corv
