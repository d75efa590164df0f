/*
 * Builds the engine's error values, turns them into Portuguese messages and decides which of them
 * are worth another try. Each factory fills only the fields its kind needs, and engine_error_text
 * reads those same fields back, so a change on one side has to be matched on the other.
 * is_retryable goes by the kind alone, except for an HTTP status, where the code decides.
 */
#include "corv/engine_error.hpp"

#include "corv/os_error.hpp"
#include "utf8_lossy.hpp"

#include <fmt/format.h>

namespace corv {

namespace {
EngineError of(EngineError::Kind k) {
  EngineError e;
  e.kind = k;
  return e;
}
}  // namespace

EngineError EngineError::invalid_url(std::string d) {
  auto e = of(Kind::InvalidUrl);
  e.text = std::move(d);
  return e;
}
EngineError EngineError::network(std::string d) {
  auto e = of(Kind::Network);
  e.text = std::move(d);
  return e;
}
// The number must not be zero: engine_error_text takes zero to mean that the reason is in the
// text, which is not set here.
EngineError EngineError::disk(int errnum) {
  auto e = of(Kind::Disk);
  e.os_errno = errnum;
  return e;
}
EngineError EngineError::disk_message(std::string d) {
  auto e = of(Kind::Disk);
  e.text = std::move(d);
  return e;
}
EngineError EngineError::http_status(std::uint16_t code) {
  auto e = of(Kind::HttpStatus);
  e.status = code;
  return e;
}
EngineError EngineError::range_ignored() { return of(Kind::RangeIgnored); }
EngineError EngineError::size_mismatch(std::uint64_t expected, std::uint64_t obtained) {
  auto e = of(Kind::SizeMismatch);
  e.expected = expected;
  e.obtained = obtained;
  return e;
}
EngineError EngineError::checksum_mismatch(std::string expected, std::string obtained) {
  auto e = of(Kind::ChecksumMismatch);
  e.expected_digest = std::move(expected);
  e.obtained_digest = std::move(obtained);
  return e;
}
EngineError EngineError::invalid_state(std::filesystem::path path, std::string message) {
  auto e = of(Kind::InvalidState);
  e.path = std::move(path);
  e.text = std::move(message);
  return e;
}
EngineError EngineError::connection_closed() { return of(Kind::ConnectionClosed); }
EngineError EngineError::invalid_header(std::string name) {
  auto e = of(Kind::InvalidHeader);
  e.text = std::move(name);
  return e;
}
EngineError EngineError::invalid_proxy() { return of(Kind::InvalidProxy); }

std::string engine_error_text(const EngineError& e) {
  using K = EngineError::Kind;
  switch (e.kind) {
    case K::InvalidUrl: return fmt::format("URL inválida: {}", e.text);
    case K::Network: return fmt::format("Erro de rede: {}", e.text);
    case K::Disk:
      return fmt::format("Erro de disco: {}", e.os_errno != 0 ? os_error_text(e.os_errno) : e.text);
    case K::HttpStatus: return fmt::format("O servidor respondeu com o status {}", e.status);
    case K::RangeIgnored: return "O servidor ignorou o pedido de intervalo (Range)";
    case K::SizeMismatch:
      return fmt::format("Tamanho final incorreto: esperado {} bytes, obtido {} bytes", e.expected,
                         e.obtained);
    case K::ChecksumMismatch:
      return fmt::format("Checksum incorreto: esperado {}, obtido {}", e.expected_digest,
                         e.obtained_digest);
    case K::InvalidState:
      // A path is raw bytes that need not be valid UTF-8, so it is converted before it joins the
      // message.
      return fmt::format("Estado salvo inválido em {}: {}", utf8_lossy(e.path.native()), e.text);
    case K::ConnectionClosed: return "A conexão foi encerrada antes do fim do arquivo";
    case K::InvalidHeader: return fmt::format("Cabeçalho inválido: {}", e.text);
    case K::InvalidProxy:
      return "Endereço de proxy inválido. Use o formato http://servidor:porta ou "
             "socks5://servidor:porta";
  }
  // The switch has no default label, so a compiler can warn about a kind left without a message; a
  // value outside the enum ends here with an empty string.
  return {};
}

bool is_retryable(const EngineError& e) {
  using K = EngineError::Kind;
  switch (e.kind) {
    case K::Network:
    case K::Disk:
    case K::ConnectionClosed: return true;
    // Server errors from 500 up, 429 (too many requests) and 408 (request timeout) may pass with
    // time; a 403 or 404 is not tried again.
    case K::HttpStatus: return e.status > 499 || e.status == 429 || e.status == 408;
    default: return false;
  }
}

}  // namespace corv
