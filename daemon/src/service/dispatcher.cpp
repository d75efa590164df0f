/*
 * Turns one request into one reply. handle_request visits the request variant, calls the handler
 * for its kind on the calling thread, and passes the handler's result through reply_or_error,
 * which builds either the success reply or an error text. A std::exception thrown on the way
 * becomes an error reply as well, so callers get a Response in both cases. answers_from_memory
 * lets a caller tell three kinds of request from the rest before handling them.
 */
#include "dispatcher.hpp"

#include "features.hpp"
#include "handlers.hpp"

#include <exception>
#include <type_traits>

namespace corv {
namespace {

Response error_reply(const ServiceError& e) { return resp::Error{service_error_text(e)}; }

// The log sits beside the queue file. Organizing and undoing both take the path from here, so an
// undo reads the log that the runs wrote.
std::filesystem::path organizer_log(const SharedState& state) {
  return std::filesystem::path(state.paths.queue_file).parent_path() / "organizer.log";
}

// `make` runs only on success and receives the value by move; handlers with nothing to return give
// an Ok that it ignores.
template <class T, class Make>
Response reply_or_error(Result<T, ServiceError> result, Make make) {
  if (!result) return error_reply(result.error());
  return make(std::move(result).value());
}

Response dispatch(const Request& request, const StateHandle& state) {
  // The explicit return type is required: the branches build different reply types, and std::visit
  // needs the same type from every alternative.
  return std::visit(
      [&](const auto& r) -> Response {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, req::Ping>) {
          return resp::Pong{};
        } else if constexpr (std::is_same_v<R, req::Add>) {
          return reply_or_error(add_item(state, r), [](std::uint64_t id) { return Response(resp::Added{id}); });
        } else if constexpr (std::is_same_v<R, req::List>) {
          return resp::Items{list_items(*state)};
        } else if constexpr (std::is_same_v<R, req::Pause>) {
          return reply_or_error(pause_item(*state, r.id), [](Ok) { return Response(resp::Done{}); });
        } else if constexpr (std::is_same_v<R, req::Resume>) {
          return reply_or_error(resume_item(state, r.id), [](Ok) { return Response(resp::Done{}); });
        } else if constexpr (std::is_same_v<R, req::Remove>) {
          return reply_or_error(remove_item(state, r.id, r.delete_partial),
                                [](Ok) { return Response(resp::Done{}); });
        } else if constexpr (std::is_same_v<R, req::GetConfig>) {
          return resp::ConfigReply{get_config(*state)};
        } else if constexpr (std::is_same_v<R, req::SetConfig>) {
          return reply_or_error(set_config(state, r.config), [](Ok) { return Response(resp::Done{}); });
        } else if constexpr (std::is_same_v<R, req::OrganizeExisting>) {
          // Without a folder in the request, the download folder of the settings in force now is
          // organized.
          std::filesystem::path dir = r.dir ? std::filesystem::path(*r.dir)
                                            : std::filesystem::path(state->config_copy().download_dir);
          return reply_or_error(organize_folder(dir, organizer_log(*state)),
                                [](Report report) { return Response(resp::Organized{std::move(report)}); });
        } else if constexpr (std::is_same_v<R, req::UndoOrganize>) {
          return reply_or_error(undo_organize_run(organizer_log(*state)),
                                [](std::uint64_t count) { return Response(resp::Restored{count}); });
        } else {
          // A request kind added to the variant without a branch above stops the build here
          // instead of being run as an auto-tune.
          static_assert(std::is_same_v<R, req::AutoTune>);
          return reply_or_error(auto_tune(state, r.measure, r.organize),
                                [](Tuned tuned) { return Response(resp::TunedReply{std::move(tuned)}); });
        }
      },
      request);
}

}  // namespace

// Tests for the listed kinds, so a kind added to the variant later answers false until it is named
// here.
bool answers_from_memory(const Request& request) {
  return std::holds_alternative<req::Ping>(request) || std::holds_alternative<req::List>(request) ||
         std::holds_alternative<req::GetConfig>(request);
}

Response handle_request(const Request& request, const StateHandle& state) {
  try {
    return dispatch(request, state);
  } catch (const std::exception& e) {
    // Out of memory or a failed thread start: the request fails, the
    // connection and the service go on.
    return resp::Error{service_error_text(ServiceError::message(e.what()))};
  }
}

}  // namespace corv
