#include "connection.hpp"

#include "corv/json.hpp"
#include "corv/request.hpp"
#include "corv/response.hpp"
#include "dispatcher.hpp"
#include "list_reply.hpp"
#include "memory_trim.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <stop_token>
#include <variant>

namespace corv {
namespace {

using asio::local::stream_protocol;

enum class LineEnd { LineFeed, Limit, Eof, Failed };

// Buffered line reader: bytes read past one line stay for the next.
class LineReader {
 public:
  explicit LineReader(stream_protocol::socket& socket, const CancelToken& token) : socket_(socket), token_(token) {}

  // Reads up to and including the first line feed, at most kLineLimit bytes.
  asio::awaitable<LineEnd> read_line(std::string& line) {
    line.clear();
    for (;;) {
      if (start_ < end_) {
        std::size_t room = kLineLimit - line.size();
        std::size_t take = std::min(room, end_ - start_);
        const char* data = buffer_ + start_;
        if (const void* lf = std::memchr(data, '\n', take)) {
          std::size_t n = static_cast<const char*>(lf) - data + 1;
          line.append(data, n);
          start_ += n;
          co_return LineEnd::LineFeed;
        }
        line.append(data, take);
        start_ += take;
        if (line.size() == kLineLimit) co_return LineEnd::Limit;
      }
      // The stop callback cancels only a read in flight; a stop that came
      // before this read is seen here.
      if (token_.cancelled()) co_return LineEnd::Failed;
      asio::error_code ec;
      std::size_t n =
          co_await socket_.async_read_some(asio::buffer(buffer_, kReadChunk), asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::eof) co_return LineEnd::Eof;
      if (ec) co_return LineEnd::Failed;
      start_ = 0;
      end_ = n;
    }
  }

 private:
  stream_protocol::socket& socket_;
  const CancelToken& token_;
  char buffer_[kReadChunk];
  std::size_t start_ = 0, end_ = 0;
};

// A request line longer than this leaves a buffer behind that is worth
// handing back to the system once it is freed.
constexpr std::size_t kTrimAfter = 256 * 1024;
// Asked for as the send buffer of every connection.
constexpr int kSendBuffer = 4 * 1024 * 1024;

// The reply's line: compact JSON and a line feed; null when it cannot be
// encoded (a path that is not UTF-8), and the connection then ends unanswered.
ReplyLine encode_line(const Response& reply) {
  std::string out;
  out.reserve(128);
  if (!encode_response(reply, out)) return nullptr;
  out.push_back('\n');
  return std::make_shared<const std::string>(std::move(out));
}

// The items reply, shared with every other client that lists the same queue.
ReplyLine items_line(SharedState& state) {
  try {
    return list_reply_line(state);
  } catch (const std::exception& e) {
    // Out of memory: the request fails, the connection and the service go on.
    return encode_line(response::Error{service_error_text(ServiceError::message(e.what()))});
  }
}

// Writes the whole line; false when the peer is gone. The line is shared
// and only read.
asio::awaitable<bool> write_line(stream_protocol::socket& socket, const std::string& bytes) {
  // asio's own conditions hand the socket at most 64 KiB per call, so a
  // listing of megabytes would take dozens of sends, each a trip through the
  // scheduler shared by every connection. Offering the whole rest lets the
  // system take as much as the send buffer holds.
  const std::size_t size = bytes.size();
  auto whole_rest = [size](const asio::error_code& error, std::size_t sent) -> std::size_t {
    return error ? 0 : size - sent;
  };
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes), whole_rest, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// Counts the open connections. When the last one closes, the kept items
// reply goes; when a connection held a large buffer, the freed memory goes
// back to the system. Destroyed after the connection's buffers, so the
// trim finds them freed.
class ConnectionCount {
 public:
  explicit ConnectionCount(StateHandle state) : state_(std::move(state)) { ++state_->connections; }
  ~ConnectionCount() {
    if (--state_->connections == 0) {
      drop_list_reply(*state_);
      trim_memory_soon();
    } else if (held_large_) {
      trim_memory_soon();
    }
  }
  ConnectionCount(const ConnectionCount&) = delete;
  ConnectionCount& operator=(const ConnectionCount&) = delete;

  void held_large() { held_large_ = true; }

 private:
  StateHandle state_;
  bool held_large_ = false;
};

asio::awaitable<Response> dispatch_on_pool(const Request& req, const StateHandle& state, Runtime& runtime) {
  auto work = [req, state]() -> asio::awaitable<Response> { co_return handle_request(req, state); };
  Response reply = co_await asio::co_spawn(runtime.blocking, std::move(work), asio::use_awaitable);
  co_return reply;
}

}  // namespace

void turn_away(stream_protocol::socket& socket, std::size_t served) {
  asio::error_code ignored;
  socket.non_blocking(true, ignored);
  const ReplyLine bytes = encode_line(response::Error{fmt::format(
      "O serviço está atendendo conexões demais ao mesmo tempo ({}); tente de novo quando alguma for fechada.",
      served)});
  if (bytes) socket.send(asio::buffer(*bytes), 0, ignored);
  // What the client sent already is read and dropped: closing a socket
  // with unread bytes would reset the connection, and the client might
  // then lose the reply.
  char drain[kReadChunk];
  for (int i = 0; i < 8; ++i) {
    asio::error_code ec;
    if (socket.receive(asio::buffer(drain), 0, ec) == 0 || ec) break;
  }
  socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> handle_connection(stream_protocol::socket peer, StateHandle state, CancelToken service_token,
                                        Runtime& runtime) {
  auto executor = co_await asio::this_coro::executor;
  auto socket_ptr = std::make_shared<stream_protocol::socket>(std::move(peer));
  stream_protocol::socket& socket = *socket_ptr;
  // Runs on the connection's strand, so it either lands before a read has
  // begun (and the read sees the token) or cancels the read in flight.
  std::weak_ptr<stream_protocol::socket> weak = socket_ptr;
  std::stop_callback on_stop(service_token.stop_token(), [weak, executor] {
    asio::post(executor, [weak] {
      if (auto s = weak.lock()) {
        asio::error_code ignored;
        s->cancel(ignored);
      }
    });
  });

  ConnectionCount count(state);
  // A listing of a large queue is megabytes long; with the default socket
  // buffer each one takes a dozen partial writes and wake-ups. The system
  // caps the size at its own limit (net.core.wmem_max); a refusal is
  // harmless.
  {
    asio::error_code ignored;
    socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
  }
  // The reader's 8 KiB buffer lives on the heap, not in the coroutine frame.
  auto reader = std::make_unique<LineReader>(socket, service_token);
  std::string line;
  // Every awaited call below gets named objects, never temporaries: g++ 12
  // destroys temporaries of a co_await expression twice in some forms.
  Response reply;
  ReplyLine bytes;
  for (;;) {
    LineEnd end = co_await reader->read_line(line);
    if (end == LineEnd::Failed) break;
    if (!json::is_utf8(line)) break;
    if (line.empty()) break;
    bool last = end != LineEnd::LineFeed;
    if (last) {
      bytes = encode_line(response::Error{"Mensagem grande demais ou incompleta."});
    } else {
      auto decoded = decode_request(line);
      if (!decoded) {
        bytes = encode_line(response::Error{"Mensagem inválida: " + decoded.error()});
      } else if (std::holds_alternative<request::List>(*decoded)) {
        bytes = items_line(*state);
      } else if (answers_from_memory(*decoded)) {
        bytes = encode_line(handle_request(*decoded, state));
      } else {
        const Request& req = *decoded;
        reply = co_await dispatch_on_pool(req, state, runtime);
        bytes = encode_line(reply);
        reply = response::Done{};
      }
    }
    // A long request line is not kept for the rest of an idle connection's
    // life.
    if (line.capacity() > kReadChunk) {
      if (line.capacity() > kTrimAfter) count.held_large();
      std::string().swap(line);
    }
    if (!bytes) break;
    bool written = co_await write_line(socket, *bytes);
    bytes.reset();
    if (!written || last) break;
  }
  bytes.reset();
  if (line.capacity() > kTrimAfter) count.held_large();
  std::string().swap(line);
  reader.reset();
  asio::error_code ignored;
  socket.shutdown(stream_protocol::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace corv
