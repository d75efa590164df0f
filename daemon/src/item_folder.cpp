#include "item_folder.hpp"

#include "corv/download_folder.hpp"

#include <fmt/format.h>

namespace corv {
namespace {

Result<ItemFolder, EngineError> checked(Result<HeldFolder, EngineError> opened, const std::string& dest_dir,
                                        const std::optional<std::string>& recorded) {
  if (!opened) return fail(std::move(opened).error());
  auto id = opened->identity();
  if (!id) return fail(std::move(id).error());
  std::string identity = id->birth_ns ? fmt::format("{}:{}", id->inode, *id->birth_ns) : fmt::format("{}", id->inode);
  if (recorded && *recorded != identity) {
    return fail(EngineError::disk_message(fmt::format(
        "a pasta {} não é mais a pasta em que este download começou; os arquivos dele ficaram onde estavam",
        dest_dir)));
  }
  return ItemFolder{std::move(*opened), std::move(identity)};
}

}  // namespace

Result<ItemFolder, EngineError> open_item_folder(const std::string& dest_dir,
                                                 const std::optional<std::string>& recorded) {
  return checked(open_download_folder(dest_dir), dest_dir, recorded);
}

Result<ItemFolder, EngineError> reach_item_folder(const std::string& dest_dir,
                                                  const std::optional<std::string>& recorded) {
  return checked(reach_download_folder(dest_dir), dest_dir, recorded);
}

}  // namespace corv
