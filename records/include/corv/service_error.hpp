#pragma once
// Failure values of the service library and of the organizer, with the fixed
// Portuguese texts users see.
#include <cstdint>
#include <string>
#include <variant>

namespace corv {

// An input/output failure: an operating-system error number, or one of the
// organizer's own descriptions ("nome de arquivo inválido", ...).
struct IoError {
  int errnum = 0;           // used when `custom` is empty
  std::string custom;       // the organizer's own description, shown as is
  static IoError from_errno(int e) { return IoError{e, {}}; }
  static IoError message(std::string text) { return IoError{0, std::move(text)}; }
  std::string text() const;  // description without the "Erro de arquivo: " prefix
};

struct OrganizerError {
  enum class Kind { Busy, NothingToUndo, OrganizedMissing, RestoreTargetExists, CorruptLog, Io };
  Kind kind = Kind::Busy;
  std::string path;   // OrganizedMissing / RestoreTargetExists: lossy text form of the path
  std::string text_;  // CorruptLog
  IoError io;         // Io

  static OrganizerError busy() { return {Kind::Busy, {}, {}, {}}; }
  static OrganizerError nothing_to_undo() { return {Kind::NothingToUndo, {}, {}, {}}; }
  static OrganizerError organized_missing(std::string p) { return {Kind::OrganizedMissing, std::move(p), {}, {}}; }
  static OrganizerError restore_target_exists(std::string p) { return {Kind::RestoreTargetExists, std::move(p), {}, {}}; }
  static OrganizerError corrupt_log(std::string t) { return {Kind::CorruptLog, {}, std::move(t), {}}; }
  static OrganizerError io_error(IoError e) { return {Kind::Io, {}, {}, std::move(e)}; }
};

std::string organizer_error_text(const OrganizerError& e);

struct ServiceError {
  enum class Kind {
    Organizer,
    InvalidUrl,
    NotFound,
    Invalid,
    NoHome,
    Io,
    CorruptQueue,
    AlreadyRunning,
    UnexpectedReply,
    Message,
  };
  Kind kind = Kind::Message;
  std::uint64_t id = 0;     // NotFound
  std::string text_;        // Invalid, CorruptQueue, UnexpectedReply, Message
  IoError io;               // Io
  OrganizerError organizer; // Organizer

  static ServiceError from_organizer(OrganizerError e);
  static ServiceError invalid_url();
  static ServiceError not_found(std::uint64_t id);
  static ServiceError invalid(std::string text);
  static ServiceError no_home();
  static ServiceError io_error(IoError e);
  static ServiceError io_errno(int errnum) { return io_error(IoError::from_errno(errnum)); }
  static ServiceError corrupt_queue(std::string text);
  static ServiceError already_running();
  static ServiceError unexpected_reply(std::string text);
  static ServiceError message(std::string text);
};

std::string service_error_text(const ServiceError& e);

}  // namespace corv
