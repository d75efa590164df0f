/*
 * Builds the service's error values and turns them into Portuguese messages. Each factory sets the
 * kind and just the field that kind needs, and service_error_text switches on the kind and reads
 * that same field back. Errors nest: an Organizer error is passed on to organizer_error_text, and
 * the Io kinds of both levels end in IoError::text. A new kind therefore needs its factory and its
 * case to agree on the field.
 */
#include "corv/service_error.hpp"

#include "corv/os_error.hpp"

#include <fmt/format.h>

namespace corv {

// A custom text wins; errnum is looked up only when there is none.
std::string IoError::text() const { return custom.empty() ? os_error_text(errnum) : custom; }

std::string organizer_error_text(const OrganizerError& e) {
  using K = OrganizerError::Kind;
  // With no default label, a compiler that checks enum switches can report a kind that was added
  // without a text.
  switch (e.kind) {
    case K::Busy: return "O arquivo está em uso por outro programa e não foi movido.";
    case K::NothingToUndo: return "Não há nada para desfazer.";
    case K::OrganizedMissing: return fmt::format("O arquivo organizado não existe mais: {}", e.path);
    case K::RestoreTargetExists: return fmt::format("Já existe um arquivo no local original: {}", e.path);
    case K::CorruptLog: return fmt::format("Log de organização corrompido: {}", e.text_);
    case K::Io: return fmt::format("Erro de arquivo: {}", e.io.text());
  }
  // Reached only when kind holds none of the listed values; the caller then gets an empty text.
  return {};
}

// Takes the error by value and moves it in. Fields that the kind does not use keep their defaults,
// here and in the factories below.
ServiceError ServiceError::from_organizer(OrganizerError e) {
  ServiceError s;
  s.kind = Kind::Organizer;
  s.organizer = std::move(e);
  return s;
}
ServiceError ServiceError::invalid_url() { ServiceError s; s.kind = Kind::InvalidUrl; return s; }
ServiceError ServiceError::not_found(std::uint64_t id) { ServiceError s; s.kind = Kind::NotFound; s.id = id; return s; }
ServiceError ServiceError::invalid(std::string text) { ServiceError s; s.kind = Kind::Invalid; s.text_ = std::move(text); return s; }
ServiceError ServiceError::no_home() { ServiceError s; s.kind = Kind::NoHome; return s; }
ServiceError ServiceError::io_error(IoError e) { ServiceError s; s.kind = Kind::Io; s.io = std::move(e); return s; }
ServiceError ServiceError::corrupt_queue(std::string text) { ServiceError s; s.kind = Kind::CorruptQueue; s.text_ = std::move(text); return s; }
ServiceError ServiceError::already_running() { ServiceError s; s.kind = Kind::AlreadyRunning; return s; }
ServiceError ServiceError::unexpected_reply(std::string text) { ServiceError s; s.kind = Kind::UnexpectedReply; s.text_ = std::move(text); return s; }
ServiceError ServiceError::message(std::string text) { ServiceError s; s.kind = Kind::Message; s.text_ = std::move(text); return s; }

// The counterpart of the factories: NotFound with id 7 gives "Download 7 não encontrado."
std::string service_error_text(const ServiceError& e) {
  using K = ServiceError::Kind;
  switch (e.kind) {
    case K::Organizer: return organizer_error_text(e.organizer);
    case K::InvalidUrl: return "URL inválida: só são aceitos endereços http e https.";
    case K::NotFound: return fmt::format("Download {} não encontrado.", e.id);
    // Invalid and Message return their text unchanged, so whoever builds them supplies the whole
    // sentence. CorruptQueue and UnexpectedReply add a prefix and need only the detail.
    case K::Invalid: return e.text_;
    case K::NoHome: return "Não foi possível localizar a pasta pessoal do usuário.";
    case K::Io: return fmt::format("Erro de arquivo: {}", e.io.text());
    case K::CorruptQueue: return fmt::format("Arquivo da fila corrompido: {}", e.text_);
    case K::AlreadyRunning: return "O daemon já está em execução.";
    case K::UnexpectedReply: return fmt::format("Resposta inesperada do daemon: {}", e.text_);
    case K::Message: return e.text_;
  }
  return {};
}

}  // namespace corv
