#include "features.hpp"

#include "corv/autotune.hpp"
#include "handlers.hpp"

namespace corv {

// Runs on the blocking pool (the measurement blocks for a few seconds). The
// chosen limits are applied to the settings current at the end of the
// measurement, inside the settings lock, so a change saved meanwhile
// survives.
Result<Tuned, ServiceError> auto_tune(const StateHandle& state, bool measure, bool organize) {
  Config settings = state->config_copy();
  SpeedTestClient client = speed_test_client(settings);
  client.stop = state->shutdown.stop_token();
  Tuned tuned = run_auto_tune(settings, measure, client);
  auto applied = update_config(state, [&](const Config& current) { return apply_tuning(current, tuned.tuning, organize); });
  if (!applied) return fail(std::move(applied).error());
  return tuned;
}

}  // namespace corv
