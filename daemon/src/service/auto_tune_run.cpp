#include "features.hpp"

namespace corv {

// Auto-tune is not part of this build yet; the request answers with an error
// and changes nothing.
Result<Tuned, ServiceError> auto_tune(const StateHandle&, bool, bool) {
  return fail(ServiceError::invalid("O ajuste automático ainda não está disponível neste serviço."));
}

}  // namespace corv
