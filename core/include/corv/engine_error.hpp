#pragma once
// Every failure of the download engine, with the fixed Portuguese texts users
// see. The kind's numeric value is its tag; other code names kinds by it.
#include <cstdint>
#include <filesystem>
#include <string>

namespace corv {

struct EngineError {
  enum class Kind : std::uint8_t {
    InvalidUrl = 0,        // text: the URL parser's description or "esquema não suportado: {}"
    Network = 1,           // text: the HTTP client's description
    Disk = 2,              // os_errno (when non-zero) or text alone
    HttpStatus = 3,        // status
    RangeIgnored = 4,      // nothing
    SizeMismatch = 5,      // expected, obtained
    ChecksumMismatch = 6,  // expected_digest, obtained_digest
    InvalidState = 7,      // path, text: the JSON reader's message
    ConnectionClosed = 8,  // nothing
    InvalidHeader = 9,     // text: the header name
    InvalidProxy = 10,     // nothing
  };

  Kind kind = Kind::Network;
  std::string text;
  int os_errno = 0;
  std::uint16_t status = 0;
  std::uint64_t expected = 0;
  std::uint64_t obtained = 0;
  std::string expected_digest;
  std::string obtained_digest;
  std::filesystem::path path;

  static EngineError invalid_url(std::string description);
  static EngineError network(std::string description);
  // An operating-system failure: shown as "<description> (os error N)".
  static EngineError disk(int errnum);
  // A failure without an error number (a background task that gave no
  // result, a write that wrote nothing): shown as the description alone.
  static EngineError disk_message(std::string description);
  static EngineError http_status(std::uint16_t code);
  static EngineError range_ignored();
  static EngineError size_mismatch(std::uint64_t expected, std::uint64_t obtained);
  static EngineError checksum_mismatch(std::string expected, std::string obtained);
  static EngineError invalid_state(std::filesystem::path path, std::string message);
  static EngineError connection_closed();
  static EngineError invalid_header(std::string name);
  static EngineError invalid_proxy();

  std::uint8_t tag() const { return static_cast<std::uint8_t>(kind); }
};

// The user-facing text, e.g. "Erro de disco: No space left on device (os error 28)".
std::string engine_error_text(const EngineError& e);

// Whether a failed attempt is worth another try: Network, Disk and
// ConnectionClosed; HttpStatus of 500 and above, 429 or 408.
bool is_retryable(const EngineError& e);

}  // namespace corv
