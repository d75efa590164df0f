/*
 * Both entry points obtain a held folder, then pass it through one shared check that compares its
 * identity with the recorded one, so opening for a transfer and reaching for cleanup accept the
 * same folders.
 */
#include "item_folder.hpp"

#include "corv/download_folder.hpp"
#include "corv/folder_identity.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace corv {
namespace {

EngineError not_its_folder(const std::string& dest_dir) {
  return EngineError::disk_message(fmt::format(
      "a pasta {} não é mais a pasta em que este download começou; os arquivos dele ficaram onde estavam", dest_dir));
}

// Takes the open's result whole, so a failed open passes through with its own error. With nothing
// recorded, whatever folder was opened is accepted.
Result<ItemFolder, EngineError> checked(Result<HeldFolder, EngineError> opened, const std::string& dest_dir,
                                        const std::optional<std::string>& recorded,
                                        const std::optional<std::string>& work_name) {
  if (!opened) return fail(std::move(opened).error());
  auto id = opened->identity();
  if (!id) return fail(std::move(id).error());
  const uid_t me = ::geteuid();
  // The part file is looked for only after the identity differs; without a work name, a differing
  // identity is refused outright.
  if (recorded && !names_folder(*recorded, *id, me) &&
      !(work_name && holds_own_part(opened->fd(), *work_name, opened->path(), me))) {
    return fail(not_its_folder(dest_dir));
  }
  // Returns the identity just read, not `recorded`: a folder accepted for its part file brings a
  // new one to store.
  return ItemFolder{std::move(*opened), folder_identity_text(*id)};
}

}  // namespace

Result<ItemFolder, EngineError> open_item_folder(const std::string& dest_dir, const std::optional<std::string>& recorded,
                                                 const std::optional<std::string>& work_name) {
  if (!recorded) return checked(open_download_folder(dest_dir), dest_dir, recorded, work_name);
  // The item's folder was there when the item recorded it: one missing now
  // is made by nobody, since no folder made anew would be the item's.
  auto reached = reach_download_folder(dest_dir);
  // Only ENOENT becomes the "no longer its folder" message; other failures, such as EACCES, keep
  // their own error through `checked`.
  if (!reached && reached.error().kind == EngineError::Kind::Disk && reached.error().os_errno == ENOENT) {
    return fail(not_its_folder(dest_dir));
  }
  return checked(std::move(reached), dest_dir, recorded, work_name);
}

Result<ItemFolder, EngineError> reach_item_folder(const std::string& dest_dir, const std::optional<std::string>& recorded,
                                                  const std::optional<std::string>& work_name) {
  return checked(reach_download_folder(dest_dir), dest_dir, recorded, work_name);
}

}  // namespace corv
