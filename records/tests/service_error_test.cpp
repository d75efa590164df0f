/*
 * Fixes the Portuguese texts shown for service and organizer errors. Each table row builds an
 * error through a factory function and gives the full text expected for it. Organizer errors are
 * checked twice, once alone and once wrapped in a service error, because both ways must read the
 * same. The last test checks that an error keeps its text when the source string changes and when
 * the error is moved.
 */
#include "corv/service_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace corv {
namespace {

// Some kinds put a fixed prefix before their detail, while `invalid` and `message` show the given
// text alone, so an empty message gives an empty text. An errno adds the system's wording and its
// number, as in "(os error 2)" for ENOENT; an IoError made from a message has no number to add.
TEST(ServiceErrorText, EveryKind) {
  // The row type has no name, so the loop below has to take its elements with auto.
  const struct {
    ServiceError error;
    const char* text;
  } cases[] = {
      {ServiceError::from_organizer(OrganizerError::busy()), "O arquivo está em uso por outro programa e não foi movido."},
      {ServiceError::invalid_url(), "URL inválida: só são aceitos endereços http e https."},
      {ServiceError::not_found(42), "Download 42 não encontrado."},
      {ServiceError::not_found(18446744073709551615u), "Download 18446744073709551615 não encontrado."},
      {ServiceError::invalid("Tema desconhecido."), "Tema desconhecido."},
      {ServiceError::no_home(), "Não foi possível localizar a pasta pessoal do usuário."},
      {ServiceError::io_errno(ENOENT), "Erro de arquivo: No such file or directory (os error 2)"},
      {ServiceError::io_errno(EISDIR), "Erro de arquivo: Is a directory (os error 21)"},
      {ServiceError::io_error(IoError::message("failed to write whole buffer")),
       "Erro de arquivo: failed to write whole buffer"},
      {ServiceError::corrupt_queue("expected value at line 1 column 1"),
       "Arquivo da fila corrompido: expected value at line 1 column 1"},
      {ServiceError::already_running(), "O daemon já está em execução."},
      {ServiceError::unexpected_reply("esperado pong"), "Resposta inesperada do daemon: esperado pong"},
      {ServiceError::message("Conexão recusada"), "Conexão recusada"},
      {ServiceError::message(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(service_error_text(c.error), c.text);
}

// The system wording and the numbers, such as 18 for EXDEV, are those of Linux with glibc; another
// platform may word them differently.
TEST(OrganizerErrorText, EveryKindAndItsWrapping) {
  const struct {
    OrganizerError error;
    const char* text;
  } cases[] = {
      {OrganizerError::busy(), "O arquivo está em uso por outro programa e não foi movido."},
      {OrganizerError::nothing_to_undo(), "Não há nada para desfazer."},
      {OrganizerError::organized_missing("/d/Vídeos/a.mp4"), "O arquivo organizado não existe mais: /d/Vídeos/a.mp4"},
      {OrganizerError::restore_target_exists("/d/a.mp4"), "Já existe um arquivo no local original: /d/a.mp4"},
      {OrganizerError::corrupt_log("trailing characters at line 3 column 2"),
       "Log de organização corrompido: trailing characters at line 3 column 2"},
      {OrganizerError::io_error(IoError::message("nome de arquivo inválido")),
       "Erro de arquivo: nome de arquivo inválido"},
      {OrganizerError::io_error(IoError::message("caminho original inválido")),
       "Erro de arquivo: caminho original inválido"},
      {OrganizerError::io_error(IoError::from_errno(EXDEV)),
       "Erro de arquivo: Invalid cross-device link (os error 18)"},
  };
  // The same expected text serves for both checks, so a prefix added by the wrapping would show up
  // at once.
  for (const auto& c : cases) {
    EXPECT_EQ(organizer_error_text(c.error), c.text);
    // The service error shows the organizer's text with nothing before it.
    EXPECT_EQ(service_error_text(ServiceError::from_organizer(c.error)), c.text);
  }
}

TEST(ServiceErrorText, ValueOwnsItsText) {
  std::string text = "Os torrents estão desativados nas configurações.";
  ServiceError e = ServiceError::invalid(text);
  // Clearing the source would change the text of an error that only referred to it.
  text.clear();
  EXPECT_EQ(service_error_text(e), "Os torrents estão desativados nas configurações.");
  // Both the kind and the text have to travel with the move. The moved-from error is not read
  // again.
  ServiceError moved = std::move(e);
  EXPECT_EQ(moved.kind, ServiceError::Kind::Invalid);
  EXPECT_EQ(service_error_text(moved), "Os torrents estão desativados nas configurações.");
}

}  // namespace
}  // namespace corv
