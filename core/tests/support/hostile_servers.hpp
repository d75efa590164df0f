#pragma once
// Server misbehaviours that `corv get` and the service must both survive:
// each row is a query for the fixture server (fixtures/http_server.py) and
// the outcomes it may have. A row passes when the download either completed
// with a file byte-identical to the generated body, or failed with a text
// that starts with one of the row's error texts. A completed download with
// any other content is always a failure.
#include <cstdint>
#include <string>
#include <vector>

namespace corv::test {

struct HostileRow {
  const char* name;
  std::string query;          // appended to "/<suite>/<name>.bin?size=<size>&"
  bool may_complete;          // a byte-identical file is a right outcome
  std::vector<std::string> errors;  // right error texts (prefixes)
  std::uint64_t size = 400'000;
  std::string prefix;         // path before the file, such as "/redir/2"
};

inline HostileRow row(const char* name, std::string query, bool may_complete, std::vector<std::string> errors,
                      std::string prefix = "") {
  return HostileRow{name, std::move(query), may_complete, std::move(errors), 400'000, std::move(prefix)};
}

inline const std::string kRangeIgnored = "O servidor ignorou o pedido de intervalo (Range)";
inline const std::string kClosed = "A conexão foi encerrada antes do fim do arquivo";

inline std::vector<HostileRow> hostile_rows() {
  const std::string size_text = "Tamanho final incorreto: esperado 400000 bytes";
  return {
      // Ranges: a server that ignores them from the probe on is downloaded
      // by one stream; one that stops honouring them later fails.
      row("range_ignored", "ranges=0", true, {}),
      row("range_ignored_after_probe", "ranges=probe", false, {kRangeIgnored}),
      row("start_after", "wrong_start=1", false, {kRangeIgnored}),
      row("start_before", "wrong_start=-1", false, {kRangeIgnored}),
      row("wrong_total", "wrong_total=1", false, {kRangeIgnored}),
      // A total left unsaid ("bytes a-b/*") is no fault: without one at the
      // probe the file comes by one stream, with one the ranges go on.
      row("total_unknown", "unknown_total=1", true, {}),
      row("total_unknown_after_probe", "unknown_total=later", true, {}),
      // The file changes between requests: never mix the two versions.
      row("changed_etag", "etag=%22v1%22&etag2=%22v2%22&change_after=1&cut=150000&cut_times=1", false,
          {kRangeIgnored}),
      row("changed_last_modified",
          "lm=Mon,%2001%20Jan%202024%2000:00:00%20GMT&lm2=Tue,%2002%20Jan%202024%2000:00:00%20GMT&change_after=1&"
          "cut=150000&cut_times=1",
          false, {kRangeIgnored}),
      // Broken connections are retried and the file completes.
      row("cut_short", "cut=100000&cut_times=2", true, {}),
      row("cut_short_single_stream", "ranges=0&cut=100000&cut_times=1", true, {}),
      row("reset_mid_body", "reset=100000&reset_times=2", true, {}),
      row("reset_single_stream", "ranges=0&reset=100000&reset_times=1", true, {}),
      row("stall", "stall=1500&stall_after=100000", true, {}),
      // Storms of 503 and 429: short ones are waited out, endless ones fail
      // with the status; a probe that gets one fails at once.
      row("storm_503_passes", "fail=2&fail_probe=0", true, {}),
      row("storm_429_passes", "fail=1&fail_probe=0&fail_status=429", true, {}),
      row("storm_503_endless", "fail=100000&fail_probe=0", false, {"O servidor respondeu com o status 503"}),
      row("storm_429_endless", "fail=100000&fail_probe=0&fail_status=429", false,
          {"O servidor respondeu com o status 429"}),
      row("storm_at_probe", "status=503", false, {"O servidor respondeu com o status 503"}),
      // Redirects to another host name of the same server are followed.
      row("redirect_other_host", "redir_host=localhost", true, {}, "/redir/2"),
      // Content-Length that lies: too long leaves a body cut short (retried,
      // then fails), too short leaves a file of the wrong size.
      row("length_too_long", "cl_delta=100", true, {kClosed, "Erro de rede"}),
      row("length_too_short", "cl_delta=-100", true, {kClosed, "Erro de rede"}),
      row("length_too_long_single_stream", "ranges=0&cl_delta=100", false, {"Erro de rede", size_text}),
      row("length_too_short_single_stream", "ranges=0&cl_delta=-100", false, {size_text}),
      // A body that never ends: a ranged request stops at its end; a single
      // stream of a known size stops when the body passes it.
      row("endless_body", "endless=1", true, {}),
      row("endless_single_stream", "ranges=0&endless=1", false, {size_text}),
  };
}

inline std::string hostile_path(const std::string& suite, const HostileRow& r) {
  return r.prefix + "/" + suite + "/" + r.name + ".bin?size=" + std::to_string(r.size) + "&" + r.query;
}

// Empty when the outcome is right, otherwise what went wrong.
inline std::string judge_hostile(const HostileRow& row, bool completed, const std::string& content,
                                 const std::string& expected, const std::string& error) {
  if (completed) {
    if (content != expected) {
      return "completed with a wrong file (" + std::to_string(content.size()) + " bytes)";
    }
    return row.may_complete ? "" : "completed although it should have failed";
  }
  for (const auto& e : row.errors) {
    if (error.rfind(e, 0) == 0) return "";
  }
  return "failed with an unexpected error: " + error;
}

}  // namespace corv::test
