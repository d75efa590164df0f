/*
 * Sorts a work file into one verdict from its stat data and words the refusals the user sees. The
 * caller supplies the stat, so nothing here opens or changes a file.
 */
#include "work_file_trust.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace corv {

// The first failed check decides, so Exposed also means regular, this user's and with a single
// link.
WorkFileTrust work_file_trust(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return WorkFileTrust::NotRegular;
  if (st.st_uid != ::geteuid()) return WorkFileTrust::Foreign;
  if (st.st_nlink != 1) return WorkFileTrust::Linked;
  // Mode 0664 keeps the group bit here and gives Exposed; 0644 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return WorkFileTrust::Exposed;
  return WorkFileTrust::Own;
}

std::string untrusted_work_file_text(WorkFileTrust trust, const std::filesystem::path& path) {
  switch (trust) {
    case WorkFileTrust::Exposed:
      return fmt::format("o arquivo {} pode ser alterado por outros usuários e não será usado", path.string());
    case WorkFileTrust::NotRegular:
      return fmt::format("{} não é um arquivo comum e não será usado", path.string());
    case WorkFileTrust::Linked:
      return fmt::format("o arquivo {} tem outros nomes além deste e não será usado", path.string());
    // Foreign takes the text after the switch. Own would too, so it must not be passed in.
    default:
      break;
  }
  return fmt::format("o arquivo {} pertence a outro usuário e não será usado", path.string());
}

EngineError work_file_open_error(int err, const std::filesystem::path& path) {
  if (err == ELOOP || err == ENXIO) {
    return EngineError::disk_message(untrusted_work_file_text(WorkFileTrust::NotRegular, path));
  }
  return EngineError::disk(err);
}

std::string swapped_work_file_text(const std::filesystem::path& path) {
  return fmt::format(
      "o arquivo {} foi trocado por outro antes de receber o nome final e o download não foi concluído",
      path.string());
}

}  // namespace corv
