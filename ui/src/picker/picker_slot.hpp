#pragma once
// What one "Procurar…" button shares with the folder-picker thread it starts.
#include "picker/guarded.hpp"

#include <memory>
#include <optional>
#include <string>

namespace corv {

using SharedText = std::shared_ptr<Guarded<std::optional<std::string>>>;
using SharedFlag = std::shared_ptr<Guarded<bool>>;

struct PickerSlot {
  // The folder of the last run (or nothing); the window takes it.
  SharedText result = std::make_shared<Guarded<std::optional<std::string>>>();
  // True while a picker thread of this button runs.
  SharedFlag busy = std::make_shared<Guarded<bool>>(false);
};

}  // namespace corv
