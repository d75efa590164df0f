#include "daemon.hpp"

#include "connection.hpp"
#include "corv/folder_trust.hpp"
#include "corv/logging.hpp"
#include "corv/os_error.hpp"
#include "corv/paths.hpp"
#include "corv/repeat_log.hpp"
#include "features.hpp"
#include "instance_lock.hpp"
#include "memory_trim.hpp"
#include "open_files.hpp"
#include "scheduler.hpp"
#include "shared_state.hpp"
#include "socket_setup.hpp"

#include <asio/co_spawn.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <stop_token>
#include <unistd.h>

namespace corv {
namespace {

using asio::local::stream_protocol;
using namespace std::chrono_literals;

// Kept after run_daemon returns, for wait_for_item_tasks.
StateHandle g_state;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void watch_signals(asio::signal_set* signals, const CancelToken& token) {
  if (signals == nullptr) {
    log_target(kTargetDaemon)->error("Não foi possível registrar os sinais de encerramento.");
    return;
  }
  signals->async_wait([token](const asio::error_code& ec, int) {
    if (!ec) token.cancel();
  });
}

asio::awaitable<void> accept_loop(Runtime& runtime, stream_protocol::acceptor& acceptor, const StateHandle& state,
                                  const CancelToken& token) {
  const auto log = log_target(kTargetIpc);
  // An accept that fails for want of descriptors fails again on every try
  // until one is freed, and a crowd of clients beyond the share is turned
  // away one after another: one line, then one per interval with the
  // count, written on time by the log's timer.
  RepeatLog repeats([log](const std::string& line) { log->warn("{}", line); });
  const auto max_clients = static_cast<std::size_t>(open_files_budget().clients);
  auto clients = std::make_shared<std::atomic<std::size_t>>(0);
  for (;;) {
    if (token.cancelled()) co_return;
    asio::error_code ec;
    // Named, not a temporary inside the co_await expression (see connection.cpp).
    auto connection_strand = asio::make_strand(runtime.io);
    stream_protocol::socket peer =
        co_await acceptor.async_accept(connection_strand, asio::redirect_error(asio::use_awaitable, ec));
    if (token.cancelled()) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted) continue;
      repeats.note(fmt::format("accept/{}", ec.value()), [&ec] {
        return fmt::format("Falha ao aceitar conexão local: {}", os_error_text(ec.value()));
      });
      // Out of descriptors and the like: pause briefly instead of spinning
      // on an error that repeats at once.
      co_await sleep_for(100ms);
      continue;
    }
    // Beyond the share a client is told why at once, instead of taking
    // descriptors that the downloads and the torrent session count on, or
    // waiting in silence until another leaves: connections stay open for
    // as long as their clients like.
    if (const std::size_t served = clients->load(); served >= max_clients) {
      repeats.note("clients", [served] {
        return fmt::format("Clientes locais demais ao mesmo tempo ({}); os próximos são recusados até que algum saia.",
                           served);
      });
      turn_away(peer, served);
      continue;
    }
    auto executor = peer.get_executor();
    ++*clients;
    // A failure inside one connection (out of memory, say) ends that
    // connection only; asio::detached would rethrow it out of the runtime.
    auto session = handle_connection(std::move(peer), state, token, runtime);
    asio::co_spawn(executor, std::move(session), [clients](std::exception_ptr error) {
      --*clients;
      if (!error) return;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        log_target(kTargetIpc)->error("Conexão local encerrada por falha interna: {}", e.what());
      } catch (...) {
        log_target(kTargetIpc)->error("Conexão local encerrada por falha interna: {}", "?");
      }
    });
  }
}

asio::awaitable<void> wait_tasks_stopped(const StateHandle& state) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (task_running(*state, std::nullopt) && std::chrono::steady_clock::now() < deadline) {
    co_await sleep_for(20ms);
  }
}

}  // namespace

asio::awaitable<std::optional<ServiceError>> run_daemon(Runtime& runtime, asio::signal_set* signals) {
  auto paths = resolve_paths();
  if (!paths) co_return std::move(paths).error();
  // Before anything in them is read or created: a queue or settings that
  // another user could have written would steer our downloads. From here
  // on the files are reached through the folders that were judged, so a
  // name on the way that changes later leads nowhere else.
  auto data_dir = make_own_folder(data_folder(*paths), "Pasta de dados");
  if (!data_dir) co_return std::move(data_dir).error();
  auto config_dir = make_own_folder(config_folder(*paths), "Pasta de configuração");
  if (!config_dir) co_return std::move(config_dir).error();
  paths->queue_file = path_through(*data_dir, "queue.json", paths->queue_file);
  paths->config_file = path_through(*config_dir, "config.toml", paths->config_file);
  // Before the queue is read: a service that is still shutting down may yet
  // write its last save, and this one must not start from the list before it.
  auto alone = lock_single_instance(paths->queue_file);
  if (!alone) co_return std::move(alone).error();
  auto loaded = load_daemon_state(*paths);
  if (!loaded) co_return std::move(loaded).error();
  StateHandle state = std::move(loaded).value();
  state->data_dir = std::move(data_dir).value();
  state->config_dir = std::move(config_dir).value();
  g_state = state;
  // Reading a long "queue.json" leaves the parsed document's memory with the
  // allocator; it is not needed again.
  trim_memory_soon();

  auto fd = open_service_socket(paths->socket);
  if (!fd) co_return std::move(fd).error();
  auto executor = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<stream_protocol::acceptor>(executor, stream_protocol(), *fd);
  log_target(kTargetDaemon)->info("Daemon ouvindo em {}", paths->socket);

  start_queued(state);

  CancelToken token;
  watch_signals(signals, token);
  std::weak_ptr<stream_protocol::acceptor> weak = acceptor;
  std::stop_callback on_stop(token.stop_token(), [weak, executor] {
    asio::post(executor, [weak] {
      if (auto a = weak.lock()) {
        asio::error_code ignored;
        a->cancel(ignored);
      }
    });
  });

  co_await accept_loop(runtime, *acceptor, state, token);

  ::unlink(paths->socket.c_str());
  {
    asio::error_code ignored;
    acceptor->close(ignored);
  }
  state->shutdown.cancel();
  {
    std::lock_guard lock(state->queue_mutex);
    state->stopping = true;
    state->adds_closed = true;
    for (auto& [id, task] : state->running) task.token.cancel();
  }
  co_await wait_tasks_stopped(state);
  save_queue_last(*state);
  co_return std::nullopt;
}

bool wait_for_item_tasks(std::chrono::milliseconds limit) {
  if (!g_state) return true;
  // A task still registered after the shut-down's wait is stuck somewhere
  // that does not listen to its token; waiting for it would unbound the
  // shut-down, and whatever it does later is no longer saved anyway.
  if (task_running(*g_state, std::nullopt)) return false;
  if (!join_item_threads(*g_state, limit)) return false;
  shutdown_torrents(*g_state);
  return true;
}

}  // namespace corv
