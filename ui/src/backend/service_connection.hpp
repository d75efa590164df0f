#pragma once
// Requests to the service over the backend's kept connection, starting the
// service when nothing answers.
#include "backend/backend.hpp"
#include "corv/ipc_client.hpp"
#include "corv/request.hpp"
#include "corv/response.hpp"
#include "corv/result.hpp"

#include <string>
#include <vector>

namespace corv {

inline constexpr const char* kNoResponseText = "O daemon não está respondendo.";
inline constexpr const char* kCannotStartText = "Não foi possível iniciar o daemon (corv-daemon).";

// One request out, one reply back. Every reply but `error` is the result; a
// failure is the text to show. Transport and protocol failures close the kept
// connection, an `error` reply keeps it.
Result<Response, std::string> send_request(Backend& backend, Request request);
// The two halves of send_request: the reply line as it came (line feed
// included), then its decoding with the same failure rules.
Result<std::string, std::string> send_request_line(Backend& backend, const Request& request);
Result<Response, std::string> decode_reply_line(Backend& backend, std::string_view line);

// A connection to `path`, or why there is none (nothing answered, or the
// socket is not this user's own).
Result<DaemonConnection, ConnectFailure> connect_daemon(const std::string& path);

// What start_daemon tries, in order: "corv-daemon" beside the running
// program when that file exists, then the bare name (looked up in PATH).
std::vector<std::string> daemon_candidates();

// Starts the first candidate that can be started, detached, with null
// standard streams and no arguments; reports nothing.
void start_daemon();
// The same over a given list; true when one of them started.
bool start_first_of(const std::vector<std::string>& candidates);

}  // namespace corv
