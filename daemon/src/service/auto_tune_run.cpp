#include "features.hpp"

namespace corv {

// Auto-tune is not part of this build yet; the request answers with an error
// and changes nothing. Once it is, this runs here on the blocking pool: the
// profile and optional measurement from a copy of the settings, then
// update_config (handlers.hpp) with the chosen limits applied to the settings
// current at that moment, so a change saved during the measurement survives.
Result<Tuned, ServiceError> auto_tune(const StateHandle&, bool, bool) {
  return fail(ServiceError::invalid("O ajuste automático ainda não está disponível neste serviço."));
}

}  // namespace corv
