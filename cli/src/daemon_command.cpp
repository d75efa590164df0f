/*
 * Carries one service command through a single exchange: find the socket, connect, settle the
 * output folder, encode the request as a line of JSON, send it, decode the reply and print it.
 * Each step that fails returns early with a ServiceError, so standard output is written only after
 * a reply has been decoded and found not to be an error. Connecting comes before the folder is
 * resolved, so a failed connection is the error reported when both would fail.
 */
#include "daemon_command.hpp"

#include "listing_line.hpp"
#include "overloaded.hpp"
#include "socket_client.hpp"

#include "corv/item.hpp"
#include "corv/paths.hpp"
#include "corv/request.hpp"
#include "corv/reply_decoder.hpp"
#include "corv/response.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace corv {

namespace {

// The service resolves a relative folder against its own working folder,
// which is not the user's: a relative --output is made absolute here, against
// the folder `corv` runs in, so the file lands where the user meant.
Result<std::string, ServiceError> absolute_output(const std::string& output) {
  // An empty path passes unchanged; joined to the working folder it would come out as that folder
  // with a trailing slash.
  if (output.empty() || output.front() == '/') return output;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return fail(ServiceError::io_errno(ec.value()));
  // Run in /home/u, "." gives "/home/u" rather than "/home/u/.", and "dl" gives "/home/u/dl".
  if (output == ".") return cwd.string();
  return (cwd / output).string();
}

// Takes the command by value so that the strings of an Add can be moved out. The last lambda
// catches whatever has no case of its own: List, but also Get and Undo, which would be sent as a
// listing request, so those two must not come here.
Request request_for(Command command) {
  return std::visit(Overloaded{
                        [](cmd::Add& a) -> Request {
                          // The second field stays empty because cmd::Add holds nothing for it.
                          return request::Add{std::move(a.url), {}, std::move(a.output), std::move(a.name),
                                              std::move(a.sha256)};
                        },
                        [](cmd::Pause& p) -> Request { return request::Pause{p.id}; },
                        [](cmd::Resume& r) -> Request { return request::Resume{r.id}; },
                        [](cmd::Remove& r) -> Request { return request::Remove{r.id, r.delete_partial}; },
                        [](auto&) -> Request { return request::List{}; },
                    },
                    command);
}

// The listing's names of the statuses (the wire texts are lower case).
std::string_view status_debug_name(Status status) {
  switch (status) {
    case Status::Queued: return "Queued";
    case Status::Downloading: return "Downloading";
    case Status::Paused: return "Paused";
    case Status::Completed: return "Completed";
    case Status::Failed: return "Failed";
  }
  return {};
}

}  // namespace

VoidResult<ServiceError> run_daemon_command(Command command) {
  auto socket = socket_path();
  if (!socket) return fail(socket.error());

  auto conn = open_service_connection(*socket);
  if (!conn) return fail(conn.error());

  if (auto* add = std::get_if<cmd::Add>(&command); add != nullptr && add->output) {
    auto output = absolute_output(*add->output);
    if (!output) return fail(output.error());
    *add->output = std::move(output).value();
  }

  // A --output path that is not UTF-8 cannot be written as JSON: nothing is sent.
  std::string line;
  auto encoded = encode_request(request_for(std::move(command)), line);
  if (!encoded) return fail(ServiceError::io_error(IoError::message(encoded.error())));
  line += '\n';

  auto reply_line = conn->exchange(line);
  if (!reply_line) return fail(reply_line.error());

  auto reply = decode_response(*reply_line);
  if (!reply) return fail(ServiceError::unexpected_reply(reply.error()));

  return std::visit(Overloaded{
                        [](const response::Error& e) -> VoidResult<ServiceError> {
                          return fail(ServiceError::message(e.message));
                        },
                        [](const response::Items& items) -> VoidResult<ServiceError> {
                          // The rows are gathered first and written with one call; an empty list
                          // prints nothing.
                          std::string out;
                          for (const Item& item : items.items) {
                            out += listing_line(item.id, status_debug_name(item.status), item.downloaded, item.total,
                                                item.url, item.error);
                          }
                          std::fwrite(out.data(), 1, out.size(), stdout);
                          return Ok{};
                        },
                        [](const response::Added& added) -> VoidResult<ServiceError> {
                          fmt::print(stdout, "Adicionado: #{}\n", added.id);
                          return Ok{};
                        },
                        [](const auto&) -> VoidResult<ServiceError> {
                          // Every reply without a case above counts as success and prints this
                          // same line.
                          std::fputs("Pronto.\n", stdout);
                          return Ok{};
                        },
                    },
                    *reply);
}

}  // namespace corv
