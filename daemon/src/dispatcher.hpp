#pragma once
#include "corv/request.hpp"
#include "corv/response.hpp"
#include "shared_state.hpp"

namespace corv {

// Requests answered from memory alone, fine to run on an I/O thread; every
// other request may block (file writes, waits) and runs on the blocking pool.
bool answers_from_memory(const Request& req);

// One decoded request to exactly one reply; a failure becomes an error reply
// with the error's text. Never throws.
Response handle_request(const Request& req, const StateHandle& state);

}  // namespace corv
