/*
 * Fixes the exact bytes encode_response writes for the service's answers. Most tests build a
 * response, pass it through one helper and compare the whole text, so field order, number format
 * and escapes all count. The failure test calls the encoder directly, because it needs the error
 * and the untouched output string. The last test reads the result with nlohmann::json, so that the
 * encoder is not judged by the project's own code alone.
 */
#include "corv/response.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace corv {
namespace {

// A failed encoding is recorded here with its error text, and the caller's comparison then runs on
// whatever the string holds.
std::string encoded(const Response& r) {
  std::string out;
  auto st = encode_response(r, out);
  EXPECT_TRUE(st) << (st ? "" : st.error());
  return out;
}

TEST(EncodeResponse, FixedLines) {
  EXPECT_EQ(encoded(response::Pong{}), R"({"type":"pong"})");
  // The text alone takes these 15 bytes, so no line end is included; whoever sends the line has to
  // add it.
  EXPECT_EQ(encoded(response::Pong{}).size(), 15u);
  EXPECT_EQ(encoded(response::Done{}), R"({"type":"done"})");
  EXPECT_EQ(encoded(response::Added{12}), R"({"type":"added","id":12})");
  EXPECT_EQ(encoded(response::Restored{18446744073709551615ULL}),
            R"({"type":"restored","count":18446744073709551615})");
  EXPECT_EQ(encoded(response::Items{}), R"({"type":"items","items":[]})");
  EXPECT_EQ(encoded(response::Error{"N\xc3\xa3o h\xc3\xa1 nada para desfazer."}),
            "{\"type\":\"error\",\"message\":\"N\xc3\xa3o h\xc3\xa1 nada para desfazer.\"}");
}

TEST(EncodeResponse, MessageEscapes) {
  // The literal is split after \x1b because a hex escape takes in every hex digit that follows,
  // and "f" is one.
  EXPECT_EQ(encoded(response::Error{"a\"b\\c\nd\te\x1b" "f\xc3\xa9"}),
            "{\"type\":\"error\",\"message\":\"a\\\"b\\\\c\\nd\\te\\u001bf\xc3\xa9\"}");
}

TEST(EncodeResponse, ReportKeepsFolderOrderByBytes) {
  Report r;
  r.moved = 2;
  r.skipped = 1;
  // Split for the same reason: "d" and "e" would be read as part of the hex escape.
  r.per_folder["V\xc3\xad" "deos"] = 1;
  r.per_folder["Imagens de disco"] = 4;
  r.per_folder["Imagens"] = 1;
  r.per_folder["Compactados"] = 3;
  // The folders were added in another order and come out sorted. "Imagens" precedes "Imagens de
  // disco" because a name sorts before a longer one that starts with it.
  EXPECT_EQ(encoded(response::Organized{r}),
            "{\"type\":\"organized\",\"report\":{\"moved\":2,\"busy\":0,\"skipped\":1,\"failed\":0,\"per_folder\":"
            "{\"Compactados\":3,\"Imagens\":1,\"Imagens de disco\":4,\"V\xc3\xad" "deos\":1}}}");
  EXPECT_EQ(encoded(response::Organized{Report{}}),
            R"({"type":"organized","report":{"moved":0,"busy":0,"skipped":0,"failed":0,"per_folder":{}}})");
}

TEST(EncodeResponse, TunedAndItsFloats) {
  Tuned t{{8, false, std::nullopt}, {12, 5, 24}, false};
  EXPECT_EQ(encoded(response::Tuned{t}),
            R"({"type":"tuned","tuned":{"profile":{"cores":8,"rotational_disk":false,"mbps":null},)"
            R"("tuning":{"connections_per_download":12,"max_concurrent_downloads":5,"max_connections_per_host":24},)"
            R"("measure_failed":false}})");
  // NaN and infinity have no JSON form and become null, so a reader can't tell them from a missing
  // measurement. Whole numbers keep a fraction, as in 100.0, and so remain recognisable as
  // floating point.
  const std::pair<std::optional<double>, std::string> mbps[] = {
      {std::nullopt, "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {100.0, "100.0"},
      {93.25, "93.25"},
      {1e16, "1e+16"},
  };
  for (const auto& [value, text] : mbps) {
    Tuned u{{1, std::nullopt, value}, {}, true};
    EXPECT_EQ(encoded(response::Tuned{u}),
              R"({"type":"tuned","tuned":{"profile":{"cores":1,"rotational_disk":null,"mbps":)" + text +
                  R"(},"tuning":{"connections_per_download":0,"max_concurrent_downloads":0,)"
                  R"("max_connections_per_host":0},"measure_failed":true}})");
  }
}

TEST(EncodeResponse, ConfigObject) {
  Config c;  // the record's own defaults
  c.download_dir = "/tmp/Downloads";
  EXPECT_EQ(encoded(response::Config{c}),
            R"({"type":"config","config":{"download_dir":"/tmp/Downloads","connections_per_download":8,)"
            R"("max_concurrent_downloads":4,"max_connections_per_host":16,"max_retries":5,"organize":false,)"
            R"("auto_start":true,"speed_limit_kib":0,"proxy":"","user_agent":"","connect_timeout_secs":15,)"
            R"("read_timeout_secs":30,"torrent_enabled":true,"seed_ratio":0.0,"torrent_port":0,)"
            R"("torrent_download_limit_kib":0,"torrent_upload_limit_kib":0,"theme":"dark","ui_scale":1.0,)"
            R"("setup_done":false,"launch_at_login":false}})");
  // A float has to be printed as a float: 0.8f widened to a double would show as
  // 0.800000011920929. The texts are compared because NaN is not even equal to itself.
  const std::tuple<double, float, std::string, std::string> floats[] = {
      {2.0, 0.8f, "2.0", "0.8"},
      {1.5, 1.25f, "1.5", "1.25"},
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<float>::infinity(), "null", "null"},
  };
  for (const auto& [ratio, scale, ratio_text, scale_text] : floats) {
    c.seed_ratio = ratio;
    c.ui_scale = scale;
    std::string out = encoded(response::Config{c});
    // The comma belongs to the search, so that "2.0" can't match the start of a longer number. It
    // is there because another field follows in the object.
    EXPECT_NE(out.find("\"seed_ratio\":" + ratio_text + ","), std::string::npos) << out;
    EXPECT_NE(out.find("\"ui_scale\":" + scale_text + ","), std::string::npos) << out;
  }
}

TEST(EncodeResponse, NonUtf8PathFailsWholly) {
  Item good;
  good.dest_dir = "/d";
  Item bad = good;
  // 0xC3 opens a two-byte UTF-8 character, and here the second byte is missing. The bad item
  // stands after a good one, so the failure comes with part of the list already valid, and the
  // output must still be unchanged.
  bad.path = std::string("/d/\xc3");
  std::string out = "x";
  auto st = encode_response(response::Items{{good, bad}}, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(out, "x");
  Config c;
  c.download_dir = "/\xff";
  EXPECT_FALSE(encode_response(response::Config{c}, out));
}

TEST(EncodeResponse, ItemsAreOneLineReadableByAnIndependentParser) {
  Item it;
  it.id = 3;
  it.url = "http://h/a b";
  it.dest_dir = "/d";
  it.error = "x\ny";
  it.headers = {{"A", "1"}};
  std::string out = encoded(response::Items{{it}});
  // The line feed in the error text must be escaped, since a raw one would end the message early
  // for a reader that takes one line at a time.
  EXPECT_EQ(out.find('\n'), std::string::npos);
  // parse throws on malformed text, which fails the test.
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["items"][0]["error"], "x\ny");
  // Neither status nor kind was set above, so these are the defaults of a new Item.
  EXPECT_EQ(j["items"][0]["status"], "queued");
  EXPECT_EQ(j["items"][0]["kind"], "http");
}

}  // namespace
}  // namespace corv
