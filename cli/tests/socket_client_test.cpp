/*
 * Exercises exchange_line over a Unix socket, with a fake service that answers each test's canned
 * reply. One test follows a successful exchange and checks both directions; the others compare the
 * user-visible text of failures, either in the reply or in connecting.
 */
#include "fake_service.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corv {
namespace {

class SocketClient : public testing::Test {
 protected:
  test::TempDir dir;
  std::string sock = dir.str() + "/d.sock";

  // The service lives only for this call, so several calls in one test can reuse the same socket
  // path. The "(ok)" result avoids asking a successful reply for its error.
  std::string failure_text(const std::string& reply) {
    test::FakeService service(sock, test::FakeService::fixed_reply(reply));
    auto r = exchange_line(sock, "{\"type\":\"list\"}\n");
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string("(ok)") : service_error_text(r.error());
  }
};

TEST_F(SocketClient, OneRequestLineOutOneReplyLineBack) {
  test::FakeService service(sock, test::FakeService::fixed_reply("{\"type\":\"done\"}\n{\"type\":\"pong\"}\n"));
  auto r = exchange_line(sock, "{\"type\":\"list\"}\n");
  ASSERT_TRUE(r.ok()) << service_error_text(r.error());
  EXPECT_EQ(*r, "{\"type\":\"done\"}\n");  // only the first line
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0], "{\"type\":\"list\"}\n");
}

TEST_F(SocketClient, ReplyFailures) {
  EXPECT_EQ(failure_text(""), "Resposta inesperada do daemon: O daemon encerrou a conexão.");
  // Complete JSON without its newline counts as a cut connection, just like no reply at all.
  EXPECT_EQ(failure_text("{\"type\":\"done\"}"), "Resposta inesperada do daemon: O daemon encerrou a conexão.");
  // The byte 0xff never occurs in UTF-8; the newline is present, so only the encoding is wrong.
  EXPECT_EQ(failure_text("{\"type\":\"error\",\"message\":\"\xff\"}\n"),
            "Erro de arquivo: stream did not contain valid UTF-8");
}

TEST_F(SocketClient, ReplyLongerThanTheLimitIsCutOff) {
  // The newline comes at byte kMaxReplyBytes + 1, just past the limit.
  std::string huge(kMaxReplyBytes, 'x');
  huge += "\n";
  EXPECT_EQ(failure_text(huge), "Resposta inesperada do daemon: O daemon encerrou a conexão.");
}

TEST_F(SocketClient, NothingToConnectTo) {
  const std::string no_daemon = "Não foi possível falar com o daemon. Ele está em execução? (corv-daemon)";
  // In turn: no socket file, a path too long for a Unix socket address, an empty path, and a
  // folder.
  for (const std::string& path : {sock, dir.str() + "/" + std::string(200, 'a') + "/d.sock", std::string(),
                                  dir.str()}) {
    auto r = exchange_line(path, "{\"type\":\"list\"}\n");
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(service_error_text(r.error()), no_daemon) << path;
  }
}

}  // namespace
}  // namespace corv
