/*
 * Translates the outcome of open_trusted_folder into the organizer's own errors.
 * open_organizer_folder returns the descriptor, or an error that keeps the system's number where
 * the refusal is about a missing or unexaminable folder; other refusals are worded by refused.
 * folder_missing later reads such an error back to tell an absent folder from a forbidden one.
 */
#include "organizer_folder.hpp"

#include "corv/folder_trust.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace corv {
namespace fs = std::filesystem;

namespace {

OrganizerError io_errno(int e) { return OrganizerError::io_error(IoError::from_errno(e)); }

OrganizerError refused(const fs::path& folder, const FolderRefusal& r) {
  using Why = FolderRefusal::Why;
  // A plain ENOTDIR without text, so folder_missing treats this case as absent.
  if (r.why == Why::NotAFolder) return io_errno(ENOTDIR);
  if (!r.at_end) {
    std::string reason = folder_refusal_reason(r);
    if (reason.ends_with('.')) reason.pop_back();
    return OrganizerError::io_error(
        IoError::message(fmt::format("a pasta {} não será usada: {}", folder.string(), reason)));
  }
  std::string_view why = "pode ser alterada por outros usuários";
  if (r.why == Why::OtherOwner) why = "é de outro usuário";
  if (r.why == Why::LinkOfAnotherUser) why = "é um link simbólico de outro usuário";
  return OrganizerError::io_error(IoError::message(fmt::format("a pasta {} {} e não será usada", folder.string(), why)));
}

}  // namespace

Result<FolderFd, OrganizerError> open_organizer_folder(const fs::path& folder) {
  auto opened = open_trusted_folder(folder, FolderUse::Shared);
  if (opened) return std::move(opened).value();
  const FolderRefusal& r = opened.error();
  // The number decides what callers see: ENOENT makes folder_missing true, EACCES does not.
  if (r.why == FolderRefusal::Why::Missing || r.why == FolderRefusal::Why::Unexaminable) {
    return fail(io_errno(r.errnum));
  }
  return fail(refused(folder, r));
}

bool folder_missing(const OrganizerError& error) {
  return error.kind == OrganizerError::Kind::Io && error.io.custom.empty() &&
         (error.io.errnum == ENOENT || error.io.errnum == ENOTDIR);
}

}  // namespace corv
