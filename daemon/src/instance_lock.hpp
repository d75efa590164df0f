#pragma once
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <filesystem>

namespace corv {

// Takes the lock that makes this process the only service working on
// `queue_file`: an exclusive flock on "daemon.lock" beside it. The lock is never given back by hand; it
// goes with the process, so a service that is still shutting down keeps any
// other from loading or writing the queue. AlreadyRunning when another
// process holds it.
VoidResult<ServiceError> lock_single_instance(const std::filesystem::path& queue_file);

}  // namespace corv
