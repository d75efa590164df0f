// Line framing of the socket, against the running service.
#include "daemon_harness.hpp"

#include <gtest/gtest.h>

namespace corv::test {
namespace {

// The line feed counts towards this limit: a line of 1,048,575 bytes plus its line feed is served,
// one byte more is refused.
constexpr std::size_t kLimit = 1048576;
const std::string kPing = R"({"type":"ping"})";
// The same text answers both a line over the limit and a last line that ends without its line
// feed.
const std::string kTooLong = R"({"type":"error","message":"Mensagem grande demais ou incompleta."})";

// A ping padded with spaces to `total` bytes, line feed included when `lf`.
std::string padded_ping(std::size_t total, bool lf) {
  std::string s = kPing;
  // Spaces after the object are valid JSON whitespace, so only the length varies. With `total` =
  // 1,048,576 and `lf` set, the 15-byte ping grows to 1,048,575 bytes and the line feed fills the
  // last one. A `total` below the ping's own length would cut the ping instead.
  s.resize(total - (lf ? 1 : 0), ' ');
  if (lf) s.push_back('\n');
  return s;
}

struct FramingCase {
  const char* name;
  std::string bytes;
  bool close_write;                  // the client closes its sending side after the bytes
  // An empty list means that no reply at all is expected.
  std::vector<std::string> replies;  // each reply line starts with this
  bool closed_after;                 // the service then closes the connection
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

// One service is shared by all the cases, each on a connection of its own, so a case that brought
// the service down would also fail those after it.
class Framing : public testing::TestWithParam<FramingCase> {
 protected:
  static void SetUpTestSuite() {
    home_ = new Home;
    home_->write_config("");
    daemon_ = new Daemon(*home_);
    ASSERT_TRUE(daemon_->ready()) << daemon_->err();
  }
  static void TearDownTestSuite() {
    // The service goes first, since it was started on this home.
    delete daemon_;
    delete home_;
  }
  static Home* home_;
  static Daemon* daemon_;
};
Home* Framing::home_ = nullptr;
Daemon* Framing::daemon_ = nullptr;

TEST_P(Framing, RepliesAndConnectionEnd) {
  const auto& c = GetParam();
  Client client = daemon_->connect();
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(c.bytes));
  if (c.close_write) client.shutdown_write();
  // Replies are matched in order and by prefix, so a case can leave out the parser's detail or the
  // contents of a listing.
  for (const auto& expected : c.replies) {
    auto line = client.read_line();
    ASSERT_TRUE(line.has_value()) << "missing reply " << expected;
    EXPECT_EQ(line->substr(0, expected.size()), expected) << *line;
  }
  if (c.closed_after) {
    EXPECT_TRUE(client.closed_without_reply());
  } else {
    // Still served on the same connection.
    EXPECT_EQ(client.request(kPing), (json{{"type", "pong"}}));
  }
}

std::string cut_character_line() {
  // A two-byte "é" whose second byte would be byte 1,048,577.
  std::string s = kPing;
  // The padding ends at byte 1,048,575, so 0xC3 is byte 1,048,576 and 0xA9 falls just past the
  // limit. The case expects a close with no reply, unlike an over-long line of plain spaces, which
  // is told so first.
  s.resize(kLimit - 1, ' ');
  s += "\xC3\xA9\n";
  return s;
}

// Bytes that are not UTF-8 end the connection silently, while bad JSON in a complete line costs
// only an error reply and the next line is still served. "PartialLineAtEof" sends a whole ping
// object, yet it is refused, because only a line feed completes a request.
INSTANTIATE_TEST_SUITE_P(
    Lines, Framing,
    testing::Values(
        FramingCase{"ExactlyOneMebibyteWithLineFeed", padded_ping(kLimit, true), false, {R"({"type":"pong"})"}, false},
        FramingCase{"OneMebibyteWithoutLineFeed", padded_ping(kLimit + 1, true), false, {kTooLong}, true},
        FramingCase{"CharacterCutByTheLimit", cut_character_line(), false, {}, true},
        FramingCase{"InvalidUtf8", "{\"type\":\"ping\",\"x\":\"\xFF\"}\n", false, {}, true},
        FramingCase{"PartialLineAtEof", kPing, true, {kTooLong}, true},
        FramingCase{"NothingThenEof", "", true, {}, true},
        FramingCase{"EmptyLineThenGood", "\n" + kPing + "\n", false,
                    {R"({"type":"error","message":"Mensagem inválida: )", R"({"type":"pong"})"}, false},
        FramingCase{"BadJsonThenGood", "{\"type\":\"ping\"\n" + kPing + "\n", false,
                    {R"({"type":"error","message":"Mensagem inválida: EOF while parsing an object)",
                     R"({"type":"pong"})"},
                    false},
        FramingCase{"UnknownTagThenGood", "{\"type\":\"Ping\"}\n" + kPing + "\n", false,
                    {R"({"type":"error","message":"Mensagem inválida: )", R"({"type":"pong"})"}, false},
        FramingCase{"TrailingObject", "{\"type\":\"ping\"}{}\n", false,
                    {R"({"type":"error","message":"Mensagem inválida: trailing characters)"}, false},
        FramingCase{"CarriageReturnLineFeed", kPing + "\r\n", false, {R"({"type":"pong"})"}, false},
        FramingCase{"Pipelined", kPing + "\n{\"type\":\"list\"}\n{\"type\":\"get_config\"}\n", false,
                    {R"({"type":"pong"})", R"({"type":"items","items":[)", R"({"type":"config","config":{)"}, false}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(FramingBurst, ManyPipelinedRequestsComeBackInOrder) {
  Home home;
  home.write_config("");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.ready()) << daemon.err();
  Client client = daemon.connect();
  std::string burst;
  // A new home has no downloads, so each pause fails with a message that names its own id, from
  // 1000 to 1199. That makes a lost, repeated or swapped reply visible.
  for (int i = 0; i < 200; ++i) burst += R"({"type":"pause","id":)" + std::to_string(1000 + i) + "}\n";
  // All 200 lines, 5,400 bytes, are sent before the first reply is read.
  ASSERT_TRUE(client.send(burst));
  for (int i = 0; i < 200; ++i) {
    auto line = client.read_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(json::parse(*line)["message"], "Download " + std::to_string(1000 + i) + " não encontrado.");
  }
}

}  // namespace
}  // namespace corv::test
