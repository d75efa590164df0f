#include "corv/folder_trust.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace corv {

namespace {

ServiceError unsafe(std::string_view what, const std::string& folder, std::string_view why) {
  return ServiceError::message(fmt::format("{} insegura ({}): {}", what, folder, why));
}

VoidResult<ServiceError> check_if_there(const std::string& folder, std::string_view what) {
  auto checked = check_own_folder(folder, what);
  if (!checked && checked.error().kind == ServiceError::Kind::Io && checked.error().io.custom.empty() &&
      checked.error().io.errnum == ENOENT) {
    return Ok{};
  }
  return checked;
}

}  // namespace

VoidResult<ServiceError> check_own_folder(const std::string& folder, std::string_view what) {
  const uid_t me = ::geteuid();
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0) return fail(ServiceError::io_errno(errno));
  // The kernel's protected_symlinks rule: a link is followed only when it is
  // ours; someone else's may point anywhere they like.
  if (S_ISLNK(link.st_mode) && link.st_uid != me) return fail(unsafe(what, folder, "é um link de outro usuário."));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(ServiceError::io_errno(errno));
  if (!S_ISDIR(st.st_mode)) return fail(unsafe(what, folder, "não é uma pasta."));
  if (st.st_uid != me) {
    return fail(unsafe(what, folder,
                       fmt::format("pertence a outro usuário (uid {}).", static_cast<unsigned long>(st.st_uid))));
  }
  // The sticky bit does not help: whoever creates a name first owns it.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(unsafe(what, folder,
                       fmt::format("outros usuários podem escrever nela (modo {:o}).",
                                   static_cast<unsigned>(st.st_mode & 07777))));
  }
  return Ok{};
}

std::string data_folder(const Paths& paths) { return std::filesystem::path(paths.queue_file).parent_path().string(); }

std::string config_folder(const Paths& paths) {
  return std::filesystem::path(paths.config_file).parent_path().string();
}

VoidResult<ServiceError> check_data_folder(const Paths& paths) {
  return check_if_there(data_folder(paths), "Pasta de dados");
}

VoidResult<ServiceError> check_config_folder(const Paths& paths) {
  return check_if_there(config_folder(paths), "Pasta de configuração");
}

}  // namespace corv
