#pragma once
// A passing shortage of the system (the open-files limit reached, memory or
// buffers short) is no verdict on a download: whoever meets one waits and
// tries the whole step again, for as long as it lasts, until the owner
// stops it.
#include "corv/cancel.hpp"
#include "corv/engine_error.hpp"

#include <chrono>

namespace corv {

// How long a step that met a shortage waits before it is tried again.
inline constexpr std::chrono::seconds kShortageRetry{2};

// Whether `error` tells of a passing shortage: a Disk or Network error
// carrying an error number that is_passing_error counts.
bool is_shortage(const EngineError& error);

// Logs the shortage (one line per interval, however many downloads meet it)
// and waits kShortageRetry: true when the time is up, false when the token
// was cancelled first. Costs no CPU while it waits.
bool wait_out_shortage(const EngineError& error, const CancelToken& token);

}  // namespace corv
