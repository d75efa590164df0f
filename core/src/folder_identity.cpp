/*
 * Recognises a folder seen before from a short text of its device, inode, owner and birth time,
 * and checks whether a partial download is this user's own. folder_identity reads the values from
 * an open descriptor, folder_identity_text writes them down, and names_folder compares such a text
 * with what the folder is now. Texts of one or two fields are accepted too, on conditions of their
 * own.
 */
#include "corv/folder_identity.hpp"

#include "corv/held_folder.hpp"
#include "corv/part_identity.hpp"
#include "corv/resume_state.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

namespace corv {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is not a digit, so the end check is what refuses
  // "12a".
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto colon = text.find(':');
    fields.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    text.remove_prefix(colon + 1);
  }
}

}  // namespace

Result<FolderIdentity, EngineError> folder_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(EngineError::disk(errno));
  auto part = part_identity(fd);  // the inode and birth time, as for a work file
  if (!part) return fail(std::move(part).error());
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), part->inode, static_cast<std::uint32_t>(st.st_uid),
                        part->birth_ns};
}

std::string folder_identity_text(const FolderIdentity& id) {
  return fmt::format("{}:{}:{}:{}", id.device, id.inode, id.owner, id.birth_ns ? fmt::format("{}", *id.birth_ns) : "-");
}

bool names_folder(std::string_view recorded, const FolderIdentity& now, uid_t me) {
  const auto fields = fields_of(recorded);
  if (fields.size() == 4) {
    const auto birth = fields[3] == "-" ? std::optional<std::uint64_t>() : number(fields[3]);
    // An unreadable birth time must not pass for "-": both leave birth empty, which would match a
    // folder that has no birth time.
    if (!birth && fields[3] != "-") return false;
    return number(fields[0]) == now.device && number(fields[1]) == now.inode && number(fields[2]) == now.owner &&
           birth == now.birth_ns;
  }
  if (fields.size() == 2) return number(fields[0]) == now.inode && now.birth_ns && number(fields[1]) == now.birth_ns;
  // Inode numbers are reused and repeat across devices, so a bare one counts only for a folder
  // without a birth time that this user owns.
  if (fields.size() == 1) return number(fields[0]) == now.inode && !now.birth_ns && now.owner == me;
  return false;
}

bool holds_own_part(int dir_fd, const std::string& work_name, const std::filesystem::path& shown, uid_t me) {
  const std::string part_name = work_name + ".part";
  const int fd = open_in_folder(dir_fd, part_name, O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  std::optional<PartIdentity> part;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && st.st_nlink == 1) {
    if (auto id = part_identity(fd)) part = *id;
  }
  ::close(fd);
  if (!part) return false;
  const std::string record_name = part_name + ".json";
  auto record = load_state(dir_fd, record_name, shown / record_name);
  // A record that fails to load, is absent or describes another part file gives false.
  return record && *record && (*record)->part == *part;
}

}  // namespace corv
