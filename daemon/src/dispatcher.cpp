/*
 * Turns one decoded request into one reply by visiting the variant and calling the handler that
 * matches its type. Failures come back two ways: handlers return them as values, which
 * reply_or_error turns into an error reply, and a std::exception thrown on the way is caught in
 * handle_request. answers_from_memory is a separate question for the caller, asked before it picks
 * a thread, so its list has to agree with what the branches here do.
 */
#include "dispatcher.hpp"

#include "corv/organizer.hpp"
#include "features.hpp"
#include "handlers.hpp"

#include <exception>
#include <type_traits>

namespace corv {
namespace {

Response error_reply(const ServiceError& e) { return response::Error{service_error_text(e)}; }

// The log's path is derived from the queue file's, so organizing and undoing work on the same log.
std::filesystem::path organizer_log(const SharedState& state) {
  return organizer_log_path(state.paths.queue_file);
}

// `make` runs on success alone and receives the value moved out of the result; handlers without a
// value hand over an Ok that the lambda ignores.
template <class T, class Make>
Response reply_or_error(Result<T, ServiceError> result, Make make) {
  if (!result) return error_reply(result.error());
  return make(std::move(result).value());
}

Response dispatch(const Request& req, const StateHandle& state) {
  return std::visit(
      [&](const auto& r) -> Response {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, request::Ping>) {
          return response::Pong{};
        } else if constexpr (std::is_same_v<R, request::Add>) {
          return reply_or_error(add_item(state, r.url, r.headers, r.dest_dir, r.file_name, r.sha256), [](std::uint64_t id) { return Response(response::Added{id}); });
        } else if constexpr (std::is_same_v<R, request::List>) {
          return response::Items{list_items(*state)};
        } else if constexpr (std::is_same_v<R, request::Pause>) {
          return reply_or_error(pause_item(*state, r.id), [](Ok) { return Response(response::Done{}); });
        } else if constexpr (std::is_same_v<R, request::Resume>) {
          return reply_or_error(resume_item(state, r.id), [](Ok) { return Response(response::Done{}); });
        } else if constexpr (std::is_same_v<R, request::Remove>) {
          return reply_or_error(remove_item(state, r.id, r.delete_partial),
                                [](Ok) { return Response(response::Done{}); });
        } else if constexpr (std::is_same_v<R, request::GetConfig>) {
          return response::Config{get_config(*state)};
        } else if constexpr (std::is_same_v<R, request::SetConfig>) {
          return reply_or_error(set_config(state, r.config), [](Ok) { return Response(response::Done{}); });
        } else if constexpr (std::is_same_v<R, request::OrganizeExisting>) {
          // Without a folder in the request, the download folder of the current settings is
          // organized.
          std::filesystem::path dir = r.dir ? std::filesystem::path(*r.dir)
                                            : std::filesystem::path(state->config_copy().download_dir);
          return reply_or_error(organize_folder(dir, organizer_log(*state), torrent_files_held(state)),
                                [](Report report) { return Response(response::Organized{std::move(report)}); });
        } else if constexpr (std::is_same_v<R, request::UndoOrganize>) {
          return reply_or_error(undo_organize_run(organizer_log(*state)),
                                [](std::uint64_t count) { return Response(response::Restored{count}); });
        } else {
          // A request type added to the variant without a branch of its own lands here and stops
          // the build.
          static_assert(std::is_same_v<R, request::AutoTune>);
          return reply_or_error(auto_tune(state, r.measure, r.organize),
                                [](Tuned tuned) { return Response(response::Tuned{std::move(tuned)}); });
        }
      },
      req);
}

}  // namespace

// A request type not listed counts as blocking, so a new one goes to the pool until it is added
// here.
bool answers_from_memory(const Request& req) {
  return std::holds_alternative<request::Ping>(req) || std::holds_alternative<request::List>(req) ||
         std::holds_alternative<request::GetConfig>(req);
}

Response handle_request(const Request& req, const StateHandle& state) {
  try {
    return dispatch(req, state);
  } catch (const std::exception& e) {
    // Out of memory or a failed thread start: the request fails, the
    // connection and the service go on.
    return response::Error{service_error_text(ServiceError::message(e.what()))};
  }
}

}  // namespace corv
