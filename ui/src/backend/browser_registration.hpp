#pragma once
// Registers the browser extension's native-messaging host by running
// "corv-native-host --install" from the window program's own folder.
#include "picker/picker_slot.hpp"

#include <optional>
#include <string>

namespace corv {

// The last reported registration result; written by registration threads,
// copied by the settings page. Never cleared.
using RegistrationMessage = SharedText;

// Starts a detached thread running register_browsers and returns at once.
void spawn_registration(const RegistrationMessage& message, bool report);

// Runs the host program and, when `report` is on, stores its result text in
// `message`. With `report` off every outcome is silent.
void register_browsers(const RegistrationMessage& message, bool report);

// The result text for a host program beside `executable` (the window
// program's path; none when unknown).
std::string registration_result(const std::optional<std::string>& executable);

}  // namespace corv
