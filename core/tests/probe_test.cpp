/*
 * Covers what is learned about a download before its body is fetched: file name, size, range
 * support and validators. The first tests run tables through the plain text functions that clean
 * names, decode percent escapes, read header numbers and choose a name from a header or an
 * address. The ProbeTest cases then send real requests to a local server whose answers are shaped
 * by the query string. Where the request itself matters, they read it back from the server's log.
 */
#include "corv/probe.hpp"

#include "support/test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corv {
namespace {

TEST(SanitizeFileName, Table) {
  // The steps run in a fixed order: the part after the last slash or backslash is kept, control
  // characters go, outer white space is trimmed, then leading dots are dropped. Nothing is trimmed
  // again after the dots, which is why ". x" keeps its space. Trailing dots stay, and a name with
  // nothing left becomes "download".
  const std::pair<const char*, const char*> cases[] = {
      {"../../etc/passwd", "passwd"},
      {"a\\b.txt", "b.txt"},
      {"  .bashrc ", "bashrc"},
      {"...", "download"},
      {". x", " x"},
      {"a\tb\x07.txt", "ab.txt"},
      {"", "download"},
      {"dir/", "download"},
      {"re port.pdf.", "re port.pdf."},
      {"a:b*?.txt", "a:b*?.txt"},
      {"\xC2\x85x\xC2\x9F", "x"},            // C1 controls
      {"\xE3\x80\x80nome\xC2\xA0", "nome"},  // ideographic and no-break spaces trimmed
      {"\x7F.a", "a"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

// A name that ends like a work file of the engine ("{}.part", "{}.part.json"
// and the record's "{}.part.json.tmp") would be taken by a later download of
// the shorter name for its own data or record. Such a name keeps all it had
// and gets an "_": compared as case-blind folders compare (vfat, exFAT, SMB,
// casefolded ext4), trailing dots aside, and after every other step, so that
// no other rule can uncover such an ending.
TEST(SanitizeFileName, NamesOfWorkFilesGetAnUnderscore) {
  // Trailing dots are ignored when the ending is looked for but kept in the result:
  // "x.part.json..." is seen as ending in ".part.json" and becomes "x.part.json..._". ".part"
  // loses its leading dot first, and the "part" that is left has no such ending any more.
  const std::pair<const char*, const char*> cases[] = {
      {"X.iso.part", "X.iso.part_"},
      {"X.iso.part.json", "X.iso.part.json_"},
      {"X.iso.part.json.tmp", "X.iso.part.json.tmp_"},
      {"a.part.part", "a.part.part_"},
      {"a.part.json.part", "a.part.json.part_"},
      {"X.iso.PART", "X.iso.PART_"},
      {"x.Part.JSON", "x.Part.JSON_"},
      {"x.part.j\xC5\xBFon", "x.part.j\xC5\xBFon_"},  // U+017F, the long s
      {"x.part.", "x.part._"},
      {"x.part.json...", "x.part.json..._"},
      {"dir/x.part", "x.part_"},
      {"x.pa\x07rt", "x.part_"},            // a control character goes first
      {"x.part \xE3\x80\x80", "x.part_"},   // so do trailing spaces
      {"x.part.json\xC2\x85", "x.part.json_"},
      {"download.part", "download.part_"},
      // Not a work file's ending: left alone.
      {"x.part_", "x.part_"},
      {"x.partial", "x.partial"},
      {"x.part1.rar", "x.part1.rar"},
      {"x.part.jsonl", "x.part.jsonl"},
      {"x.part.tmp", "x.part.tmp"},
      {"x.json", "x.json"},
      {"x_part", "x_part"},
      {"part", "part"},
      {".part", "part"},
      {"..part.json", "part.json"},
      {"x.part\xE2\x80\xAE", "x.part_"},  // the bidi control already became "_"
  };
  for (const auto& [in, out] : cases) {
    // The input is printed on failure, since all rows fail at the same place in the source.
    EXPECT_EQ(sanitize_file_name(in), out) << in;
    // The service sanitises a name it stored once more: it stays as it is.
    EXPECT_EQ(sanitize_file_name(out), out) << in;
  }
  // Whichever way the name comes.
  const std::string cd = "attachment; filename=\"X.iso.part\"";
  EXPECT_EQ(file_name_from_disposition(&cd, "http://h/x.bin"), "X.iso.part_");
  // The dot arrives as %2E, so the ending can only be seen after decoding. A check on the raw
  // header value would let this name through.
  const std::string cd_star = "attachment; filename*=UTF-8''X.iso.part%2Ejson";
  EXPECT_EQ(file_name_from_disposition(&cd_star, "http://h/x.bin"), "X.iso.part.json_");
  // The query is cut off before the ending is checked; otherwise the name would seem to end in
  // "?x=1".
  EXPECT_EQ(file_name_from_disposition(nullptr, "http://h/d/X.iso.part.json?x=1"), "X.iso.part.json_");
  // %2e becomes a trailing dot, which is passed over in the check and stays in front of the
  // underscore.
  EXPECT_EQ(file_name_from_disposition(nullptr, "http://h/d/X.iso.PART%2e"), "X.iso.PART._");
}

TEST(PercentDecodeLossy, Table) {
  // An escape that cannot be read stays as written, and scanning goes on at the next character: in
  // "%%41" the first percent sign stays and the second starts the escape for A. The two characters
  // are read as a number, so the sign in "%+5" is accepted and gives byte 5. Bytes that are not
  // UTF-8 after decoding become U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"100%", "100%"},      {"%zz", "%zz"},      {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"},
      {"a%20b", "a b"},      {"%2", "%2"},        {"%", "%"},             {"%+5x", "\x05x"},
      {"%%41", "%A"},        {"%e2%82%ac", "\xE2\x82\xAC"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_lossy(in), out) << in;
}

TEST(HeaderNumbers, Table) {
  using O = std::optional<std::uint64_t>;
  // One leading plus is accepted, but no spaces, minus or fraction. One above the 64-bit maximum
  // gives nullopt and does not wrap to 0.
  EXPECT_EQ(parse_decimal("5000"), O(5000));
  EXPECT_EQ(parse_decimal("+7"), O(7));
  EXPECT_EQ(parse_decimal("18446744073709551615"), O(UINT64_MAX));
  for (const char* bad : {"", "+", "-1", "++1", " 1", "1 ", "1.0", "18446744073709551616", "0x10"})
    EXPECT_EQ(parse_decimal(bad), std::nullopt) << bad;

  // The total is what follows the slash, with spaces around it trimmed; "*" means the server does
  // not know it. Without a slash the whole text is taken as the number.
  EXPECT_EQ(content_range_total("bytes 0-0/5000"), O(5000));
  EXPECT_EQ(content_range_total("bytes 0-0/ 1234 "), O(1234));
  EXPECT_EQ(content_range_total("bytes 0-0/*"), std::nullopt);
  EXPECT_EQ(content_range_total("77"), O(77));
  // The start needs a lower-case "bytes" and a space, then digits up to the dash or slash. Further
  // spaces are skipped, but "bytes -1/2" has no digits before its dash and gives nothing.
  EXPECT_EQ(content_range_start("bytes 1048576-2097151/9000000"), O(1048576));
  EXPECT_EQ(content_range_start("bytes 5/9"), O(5));
  EXPECT_EQ(content_range_start("Bytes 0-1/2"), std::nullopt);
  EXPECT_EQ(content_range_start("bytes  0-1/2"), O(0));
  EXPECT_EQ(content_range_start("bytes=0-1/2"), std::nullopt);
  EXPECT_EQ(content_range_start("bytes -1/2"), std::nullopt);
}

TEST(FileNameFromDisposition, Table) {
  struct Case {
    const char* cd;  // nullptr: no header
    const char* url;
    const char* name;
  };
  // A filename* with an empty language part wins over filename, wherever it stands; one with a
  // language, such as 'en', is passed over. Of several filename* the first counts, of several
  // filename the last. The header is split at semicolons even inside quotes, so "a;b.txt" gives
  // "a". Parameter names must be lower case with no space before the equals sign, or the address
  // supplies the name. An empty filename does not fall back to the address but becomes "download".
  const Case cases[] = {
      {"attachment; filename=a.txt; filename*=UTF-8''%E2%82%AC.txt", "http://h/x.bin", "\xE2\x82\xAC.txt"},
      {"attachment; filename*=UTF-8'en'x.txt; filename=\"b.txt\"", "http://h/x.bin", "b.txt"},
      {"attachment; filename=\"\"", "http://h/x.bin", "download"},
      {"attachment; filename=\"a;b.txt\"", "http://h/x.bin", "a"},
      {"attachment; filename=one.txt; filename=two.txt", "http://h/x.bin", "two.txt"},
      {"attachment; filename*=''first.txt; filename*=''second.txt", "http://h/x.bin", "first.txt"},
      {"attachment; filename*=\"UTF-8''q%20d.txt\"", "http://h/x.bin", "q d.txt"},
      {"attachment; FILENAME=up.txt", "http://h/x.bin", "x.bin"},
      {"attachment; filename = sp.txt", "http://h/x.bin", "x.bin"},
      {"attachment; filename=../../etc/passwd", "http://h/x.bin", "passwd"},
      {"attachment; filename=\"caf\xC3\xA9.txt\"", "http://h/x.bin", "x.bin"},  // raw byte: header ignored
      {"inline", "http://h/dir/report%20final.pdf?x=1#f", "report final.pdf"},
      {nullptr, "http://h/dir/", "download"},
      {nullptr, "http://h", "download"},
      {nullptr, "http://h/a/%2e%2e%2fsecret", "secret"},
      {nullptr, "not a url", "download"},
  };
  for (const auto& c : cases) {
    // Keeps the header text alive for the pointer passed below. A missing header is passed as
    // nullptr, which is not the same as an empty one.
    const std::string cd = c.cd ? c.cd : "";
    EXPECT_EQ(file_name_from_disposition(c.cd ? &cd : nullptr, c.url), c.name) << (c.cd ? c.cd : "-") << " " << c.url;
  }
}

// A bidi control would show a program as a document ("invoice<U+202E>fdp.exe"
// reads "invoiceexe.pdf"): from every source a name comes by, each becomes
// an "_" and the real extension shows.
TEST(FileNameBidiControls, ShowAsUnderscores) {
  // Says which route the text takes, because each source of a name has its own decoding before the
  // shared cleaning.
  enum class From { Disposition, Address, Plain };
  struct Case {
    From from;
    const char* text;  // a filename* value, an address, or a name
    const char* name;
  };
  // Each mark is replaced by its own underscore and none is removed, so the five marks of the
  // second row leave five underscores. Some literals are cut after an escape because the next
  // letter is a hex digit and would be read as part of it.
  const Case cases[] = {
      {From::Disposition, "UTF-8''invoice%E2%80%AEfdp.exe", "invoice_fdp.exe"},
      {From::Disposition, "UTF-8''%E2%80%AAa%E2%80%ABb%E2%80%ACc%E2%80%ADd%E2%80%AE", "_a_b_c_d_"},
      {From::Disposition, "UTF-8''%E2%81%A6a%E2%81%A7b%E2%81%A8c%E2%81%A9.txt", "_a_b_c_.txt"},
      {From::Disposition, "UTF-8''%E2%80%8Ea%E2%80%8Fb%D8%9Cc", "_a_b_c"},
      {From::Address, "http://h/dir/invoice%E2%80%AEfdp.exe", "invoice_fdp.exe"},
      {From::Address, "http://h/%E2%81%A7exe.pdf", "_exe.pdf"},
      {From::Plain, "invoice\xE2\x80\xAE" "fdp.exe", "invoice_fdp.exe"},
      {From::Plain, "\xE2\x80\x8F", "_"},
      {From::Plain, ".\xE2\x81\xA8x", "_x"},  // a leading dot goes; the mark does not uncover more
      // Their neighbours stay: zero-width space and joiner, the line and
      // paragraph separators' relatives, Arabic letters.
      {From::Plain, "a\xE2\x80\x8B" "b\xE2\x80\x8D" "c\xD8\xA8" ".txt", "a\xE2\x80\x8B" "b\xE2\x80\x8D" "c\xD8\xA8" ".txt"},
      {From::Plain, "a\xE2\x80\xAF" "b\xE2\x81\xA0" "c", "a\xE2\x80\xAF" "b\xE2\x81\xA0" "c"},
  };
  for (const auto& c : cases) {
    std::string got;
    if (c.from == From::Disposition) {
      const std::string cd = std::string("attachment; filename*=") + c.text;
      // The address ends in x.bin, so a header that was passed over would show up as that name.
      got = file_name_from_disposition(&cd, "http://h/x.bin");
    } else if (c.from == From::Address) {
      got = file_name_from_disposition(nullptr, c.text);
    } else {
      got = sanitize_file_name(c.text);
    }
    EXPECT_EQ(got, c.name) << c.text;
  }
}

// googletest builds a new fixture for each test, so a server log holds only that test's requests.
// The members are made in the order written and destroyed in reverse: no_proxy_env_ must stay
// first so that it is in place before client_ is built and outlasts it.
class ProbeTest : public ::testing::Test {
 protected:
  test::NoProxyEnv no_proxy_env_;
  test::TestHttpServer server_;
  HttpClientHandle client_ = *build_client({});
};

TEST_F(ProbeTest, SizesAndRangesByAnswer) {
  struct Case {
    const char* path;
    // nullopt means the size is unknown, which differs from 0, a body known to be empty.
    std::optional<std::uint64_t> size;
    bool ranges;
  };
  // Ranges count as supported only when the ranged answer also names a total. With "*" or no
  // Content-Range both the size and the support are given up, although the server did send a
  // partial answer. A server that ignores the range still yields a size if it states a length. 416
  // and 204 both mean an empty file here.
  const Case cases[] = {
      {"/f.bin?size=5000", 5000, true},
      {"/f.bin?size=5000&cr=bytes%200-0/*", std::nullopt, false},
      {"/f.bin?size=5000&cr=none", std::nullopt, false},
      {"/f.bin?size=5000&cr=bytes%200-0/+12", 12, true},
      {"/f.bin?status=416", 0, false},
      {"/f.bin?size=5000&ranges=0", 5000, false},
      {"/f.bin?size=5000&ranges=0&nolength=1", std::nullopt, false},
      {"/f.bin?size=0&ranges=0", 0, false},
      {"/f.bin?status=204", 0, false},
  };
  for (const auto& c : cases) {
    auto r = probe_url(client_, server_.url(c.path), {});
    // Stops the test on failure, because r has no value to read in the lines below.
    ASSERT_TRUE(r.ok()) << c.path << ": " << engine_error_text(r.error());
    EXPECT_EQ(r->size, c.size) << c.path;
    EXPECT_EQ(r->ranges, c.ranges) << c.path;
    EXPECT_EQ(r->file_name, "f.bin");
  }
}

TEST_F(ProbeTest, FailsOnStatusAndNetwork) {
  // A 301 or 302 that is the final answer is a failure with its own status, and does not pass for
  // a found file. The /redir address in the next test, by contrast, leads to a usable result.
  for (int status : {404, 500, 302, 301}) {
    auto r = probe_url(client_, server_.url("/x?status=" + std::to_string(status)), {});
    ASSERT_FALSE(r.ok()) << status;
    EXPECT_EQ(r.error().kind, EngineError::Kind::HttpStatus);
    EXPECT_EQ(r.error().status, status);
  }
  // Here no HTTP answer comes at all, so there is no status to report and the kind must be
  // Network.
  auto r = probe_url(client_, "http://127.0.0.1:" + std::to_string(test::free_port()) + "/x", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, EngineError::Kind::Network);
}

TEST_F(ProbeTest, HeadersNamesAndValidators) {
  const HeaderMap item = {{"X-Item", "1"}};
  auto r = probe_url(client_,
                     server_.url("/redir/2/dir/report%20final.pdf?size=9&etag=%22abc%22&lm=Tue,%2001%20Jan"),
                     item);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->file_name, "report final.pdf");
  // The quotes belong to the ETag value and must be kept, since a later conditional request has to
  // send the validator back exactly as received.
  EXPECT_EQ(r->etag, "\"abc\"");
  EXPECT_EQ(r->last_modified, "Tue, 01 Jan");
  EXPECT_EQ(r->size, 9u);

  // The log has one entry per request, so the last one is the request that was answered after the
  // redirects.
  auto log = nlohmann::json::parse(server_.log_json());
  const auto& h = log.back()["headers"];
  std::vector<std::string> names;
  // Headers are logged as name and value pairs in a list and not as an object, which keeps their
  // order visible.
  for (const auto& p : h) names.push_back(p[0]);
  const std::vector<std::string> tail(names.end() - 3, names.end());
  // The caller's own header comes first, followed by the two the probe adds itself.
  EXPECT_EQ(tail, (std::vector<std::string>{"X-Item", "Range", "Accept-Encoding"}));
  // Asking for the first byte alone is enough to learn the total from Content-Range. The identity
  // coding below keeps sizes and offsets in terms of the file's own bytes and not of a compressed
  // form.
  EXPECT_EQ(h[h.size() - 2][1], "bytes=0-0");
  EXPECT_EQ(h[h.size() - 1][1], "identity");

  auto empty = probe_url(client_, server_.url("/e.bin?etag="), {});
  ASSERT_TRUE(empty.ok());
  // A header that is present but empty stays an empty string; nullopt is kept for one that was not
  // sent.
  EXPECT_EQ(empty->etag, "");
  EXPECT_EQ(empty->last_modified, std::nullopt);

  // The name is escaped twice: the server's query decoding turns %25E2 into %E2, so the header
  // carries %E2%82%AC, and the probe decodes that to the euro sign.
  auto cd = probe_url(client_, server_.url("/e.bin?cd=attachment;%20filename*=UTF-8''%25E2%2582%25AC.txt"), {});
  ASSERT_TRUE(cd.ok());
  EXPECT_EQ(cd->file_name, "\xE2\x82\xAC.txt");
}

TEST_F(ProbeTest, ConnectionStaysUsableAfterTheProbe) {
  // The probe is given this connection and not the client, so that the download after it can go
  // over the same one.
  Connection conn(client_);
  auto r = probe_url(conn, server_.url("/k.bin?size=3000"), {});
  ASSERT_TRUE(r.ok());
  std::string body;
  // Both ends of a range count, so 1000-2999 is 2000 bytes starting at offset 1000. Bytes left
  // over from the probe's answer would spoil this body.
  auto got = conn.get({server_.url("/k.bin?size=3000"), nullptr, {{"Range", "bytes=1000-2999"}}},
                      {.on_head = {}, .on_chunk = [&](std::span<const char> b) {
                         body.append(b.data(), b.size());
                         return Flow::Continue;
                       }});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(body, test::expected_body(2000, 1000));
  const auto log = nlohmann::json::parse(server_.log_json());
  // Exactly two requests, the probe and the range, so the entries compared below are those two.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["conn"], log[1]["conn"]) << "the probe's connection is reused";
}

TEST_F(ProbeTest, IgnoredRangeBodyIsNotRead) {
  // 64 MiB answered whole: the probe must come back without reading it.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = probe_url(client_, server_.url("/big?size=67108864&ranges=0&trickle=10&trickle_bytes=65536"), {});
  ASSERT_TRUE(r.ok());
  // The size is known although the body was left alone, so it has to come from the answer's
  // headers.
  EXPECT_EQ(r->size, 67108864u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace
}  // namespace corv
