#pragma once
#include "shared_state.hpp"

#include <cstdint>
#include <string>

namespace corv {

// One download of one item, start to final update; runs on the item's own
// thread (the engine's download blocks). Ends with the item's final update,
// a save of "queue.json" and a scheduler run.
void run_item(const StateHandle& state, std::uint64_t id, const CancelToken& token,
              const std::shared_ptr<Progress>& progress);

// The final update of an item whose task could not even be started.
void finish_item_without_task(const StateHandle& state, std::uint64_t id, const std::string& error);

}  // namespace corv
