/*
 * Pins down the exact wording of engine errors and the rule for which of them may be tried again.
 * Both tests are tables: an error is built through its factory function, handed to
 * engine_error_text or is_retryable, and the answer compared with the expected one. Texts are
 * compared whole, so a changed accent or space fails here. The tests share no state.
 */
#include "corv/engine_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace corv {
namespace {

struct TextCase {
  EngineError error;
  const char* text;
};

TEST(EngineError, TextsAndTags) {
  // The row with 18446744073709551615 uses the largest 64-bit unsigned value, which would print as
  // -1 if it passed through a signed type. The byte \xff in a path is not valid UTF-8, so the text
  // carries U+FFFD (EF BF BD) in its place.
  const TextCase cases[] = {
      {EngineError::invalid_url("esquema não suportado: ftp"), "URL inválida: esquema não suportado: ftp"},
      {EngineError::network("Couldn't connect to server"), "Erro de rede: Couldn't connect to server"},
      {EngineError::disk(ENOSPC), "Erro de disco: No space left on device (os error 28)"},
      {EngineError::disk_message("background task failed"), "Erro de disco: background task failed"},
      {EngineError::http_status(404), "O servidor respondeu com o status 404"},
      {EngineError::range_ignored(), "O servidor ignorou o pedido de intervalo (Range)"},
      {EngineError::size_mismatch(100, 0), "Tamanho final incorreto: esperado 100 bytes, obtido 0 bytes"},
      {EngineError::size_mismatch(18446744073709551615u, 1234567),
       "Tamanho final incorreto: esperado 18446744073709551615 bytes, obtido 1234567 bytes"},
      {EngineError::checksum_mismatch("ab", "cd"), "Checksum incorreto: esperado ab, obtido cd"},
      {EngineError::invalid_state("/d/x.part.json", "missing field `done` at line 1 column 9"),
       "Estado salvo inválido em /d/x.part.json: missing field `done` at line 1 column 9"},
      {EngineError::invalid_state(std::string("/d/\xff.part.json"), "m"),
       "Estado salvo inválido em /d/\xEF\xBF\xBD.part.json: m"},
      {EngineError::connection_closed(), "A conexão foi encerrada antes do fim do arquivo"},
      {EngineError::invalid_header("X-A"), "Cabeçalho inválido: X-A"},
      {EngineError::invalid_proxy(),
       "Endereço de proxy inválido. Use o formato http://servidor:porta ou socks5://servidor:porta"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_error_text(c.error), c.text);

  // Tags are compared as bare numbers: a change that shifts them fails here even when the texts
  // stay right.
  EXPECT_EQ(EngineError::invalid_url("x").tag(), 0);
  EXPECT_EQ(EngineError::checksum_mismatch("", "").tag(), 6);
  EXPECT_EQ(EngineError::invalid_proxy().tag(), 10);
}

TEST(EngineError, RetryRule) {
  struct Case {
    EngineError error;
    bool retryable;
  };
  // 500 and 599 are the ends of the retried server range, with 499 just below it. 408 and 429 are
  // retried although other 4xx statuses here are not.
  const Case cases[] = {
      {EngineError::network("x"), true},
      {EngineError::disk(ENOSPC), true},
      {EngineError::connection_closed(), true},
      {EngineError::http_status(499), false},
      {EngineError::http_status(500), true},
      {EngineError::http_status(503), true},
      {EngineError::http_status(599), true},
      {EngineError::http_status(408), true},
      {EngineError::http_status(429), true},
      {EngineError::http_status(404), false},
      {EngineError::http_status(416), false},
      {EngineError::http_status(301), false},
      {EngineError::http_status(200), false},
      {EngineError::invalid_url("x"), false},
      {EngineError::range_ignored(), false},
      {EngineError::size_mismatch(1, 2), false},
      {EngineError::checksum_mismatch("a", "b"), false},
      {EngineError::invalid_state("p", "m"), false},
      {EngineError::invalid_header("X"), false},
      {EngineError::invalid_proxy(), false},
  };
  // The rows have no names, so a failure prints the error's text to show which one it was.
  for (const auto& c : cases)
    EXPECT_EQ(is_retryable(c.error), c.retryable) << engine_error_text(c.error);
}

}  // namespace
}  // namespace corv
