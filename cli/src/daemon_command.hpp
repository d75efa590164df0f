#pragma once
// `corv add|list|pause|resume|remove`: one request to the running service,
// its reply printed on standard output.
#include "command.hpp"

#include "corv/result.hpp"
#include "corv/service_error.hpp"

namespace corv {

// Never starts the service and never retries. Only add, list, pause, resume
// and remove come here.
VoidResult<ServiceError> run_daemon_command(Command command);

}  // namespace corv
