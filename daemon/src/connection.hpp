#pragma once
#include "corv/cancel.hpp"
#include "runtime.hpp"
#include "shared_state.hpp"

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <cstddef>

namespace corv {

inline constexpr std::size_t kReadChunk = 8192;
inline constexpr std::size_t kLineLimit = 1048576;  // one request line, line feed included

// Serves one client: one JSON request per line, one reply line each, in
// order. Runs on a strand of its own; `service_token` ends it while it waits
// for a request.
asio::awaitable<void> handle_connection(asio::local::stream_protocol::socket socket, StateHandle state,
                                        CancelToken service_token, Runtime& runtime);

// A client beyond the clients' share: it is told at once, in an error
// reply, that the service serves too many clients (`served` of them), and
// the connection is closed. Never waits: the reply fits the empty send
// buffer of a new connection.
void turn_away(asio::local::stream_protocol::socket& socket, std::size_t served);

}  // namespace corv
