/*
 * The constructor fills backend.env with lambdas that read the fixture's own fields, so a test can
 * change the socket path, the folders, the time or the effect of a start by assigning a field,
 * even after construction. Nothing listens on the socket until serve is called; a test that leaves
 * it out has no service.
 */
#pragma once
// A Backend wired to a fake service in a temporary folder, with a clock the
// test moves and a counter in place of the service start.
#include "backend/backend.hpp"
#include "backend/client_state.hpp"
#include "corv/response.hpp"
#include "eventually.hpp"
#include "fake_service.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace corv::uitest {

using test::Answer;
using test::eventually;
using test::FakeService;
using test::request_type;
using test::TempDir;

// The newline ends the message, as one line is one reply. A failed encoding marks the test as
// failed but still returns the text.
inline std::string reply(const Response& r) {
  std::string out;
  auto ok = encode_response(r, out);
  EXPECT_TRUE(ok.ok());
  return out + "\n";
}
inline Answer answer(const Response& r) { return Answer{reply(r), false}; }
inline Answer error_answer(std::string message) { return answer(response::Error{std::move(message)}); }

inline Item item(std::uint64_t id, Status status, std::uint64_t downloaded) {
  Item it;
  it.id = id;
  it.url = "https://example.com/f" + std::to_string(id);
  it.status = status;
  it.downloaded = downloaded;
  return it;
}

class BackendTest : public testing::Test {
 protected:
  BackendTest() {
    backend.state = std::make_shared<SharedClientState>();
    backend.env.socket_path = [this]() -> Result<std::string, ServiceError> { return sock; };
    backend.env.paths = [this]() -> Result<Paths, ServiceError> { return paths; };
    backend.env.start_daemon = [this] {
      // Counted before the hook runs, so the hook sees its own start included. The hook may be
      // unset, and calling an empty std::function would throw.
      ++starts;
      if (on_start) on_start();
    };
    backend.env.now = [this] { return clock; };
    backend.env.timings.retry_pause = std::chrono::milliseconds(1);
  }

  void serve(FakeService::Handler h) {
    // The old service has to go first because both use the same path; assignment alone would build
    // the new one while the old one still ran.
    service.reset();
    service = std::make_unique<FakeService>(sock, std::move(h));
  }
  ClientState state() const { return backend.state->snapshot(); }
  void advance(std::chrono::nanoseconds d) { clock += d; }

  TempDir dir;
  // Built from `dir` and used in turn by `paths`, so the three must keep this order.
  std::string sock = dir.str() + "/daemon.sock";
  // The folders a started service would read; missing until a test makes them.
  Paths paths{dir.str() + "/config/corvane/config.toml", dir.str() + "/data/corvane/queue.json", sock};
  Backend backend;
  Clock::time_point clock = Clock::time_point{} + std::chrono::hours(1);
  int starts = 0;
  std::function<void()> on_start;
  std::unique_ptr<FakeService> service;
};

}  // namespace corv::uitest
