/*
 * Calls run_command on the test's own thread against a fake service and checks both ends: the
 * request lines that arrived and what the shared client state shows afterwards. A script picks
 * each answer from the request line, and the busy text is sampled while the request is in flight.
 * Tests that loop over a table keep one backend, so each case first sets the state fields it
 * depends on and drops the connection at its end.
 */
#include "backend/backend_loop.hpp"

#include "backend_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace corv::uitest {
namespace {

class Commands : public BackendTest {
 protected:
  // `script` answers every request; `busy_seen` records the busy text the
  // window would have seen while each request was in flight.
  void serve_script(std::function<Answer(const std::string&)> script) {
    serve([this, script = std::move(script)](const std::string& line) {
      {
        // The handler runs while the test's thread waits inside run_command, so the list is shared
        // between threads. The inner scope gives the lock back before the script runs; a script
        // that called busy() would otherwise block on the same mutex.
        std::lock_guard lock(mu);
        busy_seen.push_back(backend.state->snapshot().busy);
      }
      return script(line);
    });
  }
  // Hands out a copy made under the lock, so the caller compares a list that can no longer change.
  std::vector<std::optional<std::string>> busy() {
    std::lock_guard lock(mu);
    return busy_seen;
  }

  std::mutex mu;
  std::vector<std::optional<std::string>> busy_seen;
};

TEST_F(Commands, AddSendsEachAddressAndShowsOnlyTheLastFailure) {
  std::uint64_t next_id = 1;
  serve_script([&](const std::string& line) {
    // The pattern takes in the key and the closing quote, so it cannot match an address that
    // merely begins the same way.
    if (line.find("\"url\":\"https://b\"") != std::string::npos) return error_answer("recusado b");
    return answer(response::Added{next_id++});
  });
  run_command(backend, command::Add{{"https://a", "https://b", "https://c"}, std::nullopt, false});
  const auto reqs = service->requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Each request is one JSON object on one line, newline included, with absent values written as
  // null. The third address still goes out after the second was refused.
  EXPECT_EQ(reqs[0], "{\"type\":\"add\",\"url\":\"https://a\",\"headers\":[],\"dest_dir\":null,\"file_name\":null,"
                     "\"sha256\":null}\n");
  EXPECT_EQ(reqs[2], "{\"type\":\"add\",\"url\":\"https://c\",\"headers\":[],\"dest_dir\":null,\"file_name\":null,"
                     "\"sha256\":null}\n");
  EXPECT_EQ(state().error, "recusado b");
}

TEST_F(Commands, AddStartPaused) {
  const struct {
    const char* refused_url;  // refused add
    bool pause_fails;
    std::vector<std::string> types;
    std::optional<std::string> error;
  } cases[] = {
      {"https://a", false, {"add", "add", "pause"}, "recusado"},
      {"", true, {"add", "pause", "add", "pause"}, "pausa falhou"},
      {"", false, {"add", "pause", "add", "pause"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types.size());
    backend.state->with([](ClientState& s) { s.error.reset(); });
    serve_script([&](const std::string& line) {
      if (request_type(line) == "pause") {
        return c.pause_fails ? error_answer("pausa falhou") : answer(response::Done{});
      }
      if (*c.refused_url && line.find(std::string("\"url\":\"") + c.refused_url + "\"") != std::string::npos) {
        return error_answer("recusado");
      }
      // Each accepted add gets id 42, so a pause that names 42 must have taken the id from the
      // reply.
      return answer(response::Added{42});
    });
    run_command(backend, command::Add{{"https://a", "https://b"}, std::string("/srv/d"), true});
    EXPECT_EQ(service->request_types(), c.types);
    EXPECT_EQ(service->requests().back(), "{\"type\":\"pause\",\"id\":42}\n");
    EXPECT_NE(service->requests()[0].find("\"dest_dir\":\"/srv/d\""), std::string::npos);
    EXPECT_EQ(state().error, c.error);
    // The next case puts a new fake service on the same socket path, so the old connection is
    // dropped and the next command has to connect afresh.
    backend.connection.reset();
  }
}

TEST_F(Commands, PauseResumeRemove) {
  serve_script([](const std::string& line) {
    // Only id 13 is refused, so the first three commands show that a success writes no error.
    if (line.find("\"id\":13") != std::string::npos) return error_answer("Download 13 não encontrado.");
    return answer(response::Done{});
  });
  run_command(backend, command::Pause{3});
  run_command(backend, command::Resume{4});
  run_command(backend, command::Remove{5, true});
  EXPECT_FALSE(state().error.has_value());
  run_command(backend, command::Remove{13, false});
  EXPECT_EQ(state().error, "Download 13 não encontrado.");
  const auto reqs = service->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0], "{\"type\":\"pause\",\"id\":3}\n");
  EXPECT_EQ(reqs[1], "{\"type\":\"resume\",\"id\":4}\n");
  EXPECT_EQ(reqs[2], "{\"type\":\"remove\",\"id\":5,\"delete_partial\":true}\n");
}

TEST_F(Commands, SetConfig) {
  // Atomic because the service's thread reads it while the test's thread changes it.
  std::atomic<bool> refuse = true;
  serve_script([&](const std::string&) {
    return refuse ? error_answer("A pasta de downloads deve ser um caminho absoluto.") : answer(response::Done{});
  });
  Config first = default_config();
  // Plants known settings and an unrelated error. The refusal must go to settings_error and leave
  // this other error as it is.
  backend.state->with([&](ClientState& s) {
    s.config = first;
    s.error = "outro";
  });
  Config changed = first;
  changed.download_dir = "relativa";
  run_command(backend, command::SetConfig{changed});
  ClientState s = state();
  EXPECT_EQ(s.settings_error, "A pasta de downloads deve ser um caminho absoluto.");
  // A refused change must not look accepted, so the old settings and generation 0 stay. The
  // accepted change further down clears settings_error, stores the new settings and raises the
  // generation to 1.
  EXPECT_EQ(s.config, first);
  EXPECT_EQ(s.error, "outro");
  EXPECT_EQ(s.config_generation, 0u);

  refuse = false;
  changed.download_dir = "/abs";
  run_command(backend, command::SetConfig{changed});
  s = state();
  EXPECT_FALSE(s.settings_error.has_value());
  EXPECT_EQ(s.config, changed);
  EXPECT_EQ(s.config_generation, 1u);
  EXPECT_EQ(request_type(service->requests().back()), "set_config");
  EXPECT_NE(service->requests().back().find("\"download_dir\":\"/abs\""), std::string::npos);
}

// The tuning is fixed, so results differ only in the speed and in whether measuring failed. No
// speed together with measure_failed false is the result of a run that was not asked to measure.
// The 16 appears in none of the notices.
Tuned tuned(std::optional<double> mbps, bool measure_failed) {
  Tuned t;
  t.profile.cores = 8;
  t.profile.mbps = mbps;
  t.measure_failed = measure_failed;
  t.tuning = Tuning{8, 4, 16};
  return t;
}

TEST_F(Commands, AutoTune) {
  // Speeds are shown as whole numbers: 93.4 gives 93, and 92.5 gives 92, so a half is not rounded
  // up. No speed has two wordings, and the one about a failed measurement appears only when
  // measure_failed is set.
  const struct {
    bool measure;
    std::optional<Tuned> result;  // none: refused
    bool config_fails;
    std::optional<std::string> notice;
    std::optional<std::string> error;
  } cases[] = {
      {false, tuned(std::nullopt, false), false,
       "Pronto: conexão não medida, 8 conexões por download, 4 downloads ao mesmo tempo.", std::nullopt},
      {true, tuned(93.4, false), false, "Pronto: conexão ≈ 93 Mb/s, 8 conexões por download, 4 downloads ao mesmo tempo.",
       std::nullopt},
      {true, tuned(92.5, false), false, "Pronto: conexão ≈ 92 Mb/s, 8 conexões por download, 4 downloads ao mesmo tempo.",
       std::nullopt},
      {true, tuned(std::nullopt, true), false,
       "Pronto: conexão não medida (a medição falhou, usei só o hardware), 8 conexões por download, 4 downloads ao "
       "mesmo tempo.",
       std::nullopt},
      {true, std::nullopt, false, std::nullopt, "teste falhou"},
      {false, tuned(std::nullopt, false), true,
       "Pronto: conexão não medida, 8 conexões por download, 4 downloads ao mesmo tempo.", std::nullopt},
  };
  Config served = default_config();
  served.setup_done = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice.value_or(c.error.value_or("")));
    busy_seen.clear();
    backend.state->with([](ClientState& s) {
      // The refused case wants no notice, so an old one is planted to prove that the command
      // clears it and does not just leave it empty.
      s.notice = "antiga";
      s.error.reset();
    });
    // The generation keeps growing from case to case because the backend is reused, so each case
    // compares with the number it started from.
    const std::uint64_t gen = state().config_generation;
    serve_script([&](const std::string& line) {
      if (request_type(line) == "get_config") {
        return c.config_fails ? error_answer("x") : answer(response::Config{served});
      }
      return c.result ? answer(response::Tuned{*c.result}) : error_answer("teste falhou");
    });
    run_command(backend, command::AutoTune{c.measure, true});
    const ClientState s = state();
    // The settings are fetched again even after a refused auto_tune. When that fetch itself fails,
    // as in the last case, the notice stands, no error is shown and the generation does not move.
    EXPECT_EQ(service->request_types(), (std::vector<std::string>{"auto_tune", "get_config"}));
    EXPECT_EQ(service->requests()[0], c.measure ? "{\"type\":\"auto_tune\",\"measure\":true,\"organize\":true}\n"
                                                : "{\"type\":\"auto_tune\",\"measure\":false,\"organize\":true}\n");
    const std::string expected_busy = c.measure ? "Medindo a conexão e ajustando…" : "Ajustando…";
    // One sample per request: the busy text has to last through the settings fetch and be gone
    // when the command returns.
    EXPECT_EQ(busy(), (std::vector<std::optional<std::string>>{expected_busy, expected_busy}));
    EXPECT_FALSE(s.busy.has_value());
    EXPECT_EQ(s.notice, c.notice);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.config_generation, gen + (c.config_fails ? 0 : 1));
    if (!c.config_fails) {
      EXPECT_EQ(s.config, served);
    }
    backend.connection.reset();
  }
}

// per_folder gets one entry for each folder, and the notice is expected to count those entries:
// report(3, 0, 1, 2) makes F0 and F1, hence "2 pasta(s)". The 7 skipped files must not show in a
// notice, nor keep the "Nada para organizar" text from appearing.
Report report(std::uint64_t moved, std::uint64_t busy, std::uint64_t failed, std::size_t folders) {
  Report r;
  r.moved = moved;
  r.busy = busy;
  r.failed = failed;
  r.skipped = 7;
  for (std::size_t i = 0; i < folders; ++i) r.per_folder["F" + std::to_string(i)] = 1;
  return r;
}

TEST_F(Commands, OrganizeExisting) {
  // The "Nada para organizar" text needs moved, busy and failed all at 0. A single busy or failed
  // file brings the counting text, even with 0 moved, and the sentences about busy and failed
  // files are added only for counts above 0.
  const struct {
    std::optional<Report> result;
    std::optional<std::string> notice;
    std::optional<std::string> error;
  } cases[] = {
      {report(0, 0, 0, 0), "Nada para organizar: os arquivos já estão nas pastas certas.", std::nullopt},
      {report(0, 2, 0, 0), "0 arquivo(s) organizados em 0 pasta(s). 2 em uso ficaram no lugar.", std::nullopt},
      {report(3, 0, 1, 2), "3 arquivo(s) organizados em 2 pasta(s). 1 não puderam ser movidos.", std::nullopt},
      {report(0, 0, 2, 0), "0 arquivo(s) organizados em 0 pasta(s). 2 não puderam ser movidos.", std::nullopt},
      {report(5, 1, 1, 1),
       "5 arquivo(s) organizados em 1 pasta(s). 1 em uso ficaram no lugar. 1 não puderam ser movidos.", std::nullopt},
      {std::nullopt, "antiga", "Erro de arquivo: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice.value_or(""));
    busy_seen.clear();
    backend.state->with([](ClientState& s) {
      // Unlike auto_tune, a refused organize leaves the earlier notice standing, which the last
      // case checks through this value.
      s.notice = "antiga";
      s.error.reset();
    });
    serve_script([&](const std::string&) {
      // A case without a result must name its error, since the error is dereferenced here.
      return c.result ? answer(response::Organized{*c.result}) : error_answer(*c.error);
    });
    run_command(backend, command::OrganizeExisting{std::string("/d")});
    const ClientState s = state();
    EXPECT_EQ(service->requests(), (std::vector<std::string>{"{\"type\":\"organize_existing\",\"dir\":\"/d\"}\n"}));
    EXPECT_EQ(busy(), (std::vector<std::optional<std::string>>{"Organizando arquivos…"}));
    EXPECT_FALSE(s.busy.has_value());
    EXPECT_EQ(s.notice, c.notice);
    EXPECT_EQ(s.error, c.error);
    backend.connection.reset();
  }
  serve_script([](const std::string&) { return answer(response::Organized{}); });
  run_command(backend, command::OrganizeExisting{std::nullopt});
  EXPECT_EQ(service->requests().back(), "{\"type\":\"organize_existing\",\"dir\":null}\n");
}

TEST_F(Commands, UndoOrganize) {
  int calls = 0;
  serve_script([&](const std::string&) {
    // Answers go by call number: a count of restored files, a refusal, then a reply of a kind that
    // undo does not expect.
    switch (calls++) {
      case 0: return answer(response::Restored{3});
      case 1: return error_answer("Não há nada para desfazer.");
      default: return answer(response::Done{});
    }
  });
  run_command(backend, command::UndoOrganize{});
  EXPECT_EQ(state().notice, "Desfeito: 3 arquivo(s) voltaram para onde estavam.");
  run_command(backend, command::UndoOrganize{});
  EXPECT_EQ(state().error, "Não há nada para desfazer.");
  // The refusal is shown beside the earlier notice and does not replace it.
  EXPECT_EQ(state().notice, "Desfeito: 3 arquivo(s) voltaram para onde estavam.");
  backend.state->with([](ClientState& s) { s.error.reset(); });
  run_command(backend, command::UndoOrganize{});  // any other reply writes nothing
  EXPECT_FALSE(state().error.has_value());
  // Three requests and three samples without text: undo shows no busy message.
  EXPECT_EQ(busy(), (std::vector<std::optional<std::string>>(3, std::nullopt)));
  EXPECT_EQ(service->request_types(), (std::vector<std::string>(3, "undo_organize")));
}

TEST_F(Commands, NoServiceIsShownAsTheCommandsError) {
  // No service was started here, so connecting fails. With the last start set to the present fake
  // time, another start is held back, the counter stays at 0 and the failure reaches the user as
  // the command's error.
  backend.last_launch = clock;  // a start was just attempted
  run_command(backend, command::Pause{1});
  EXPECT_EQ(state().error, "O daemon não está respondendo.");
  EXPECT_EQ(starts, 0);
}

}  // namespace
}  // namespace corv::uitest
