#pragma once
// The folders that the organizer moves files into and out of. In a folder
// that other users may write to, any of them can put a symbolic link where a
// category folder belongs and so choose where our files go, or re-point it
// later so that an undo takes a file out of a place of their choosing. A
// folder is therefore used only when it is a real folder, or a symbolic link
// that this user or root made (the rule of the kernel's protected_symlinks);
// it is opened once and then used only through its descriptor. The real
// folder reached must be this user's or root's, and writable by nobody else
// unless it has the sticky bit: in another user's folder, or one that others
// may write into, they can replace a file we put there.
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace corv {

class FolderFd {
 public:
  explicit FolderFd(int fd) : fd_(fd) {}
  FolderFd(FolderFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderFd& operator=(FolderFd&&) = delete;
  FolderFd(const FolderFd&) = delete;
  ~FolderFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens `folder` under the rule above. Io with the reason when the folder is
// a link of another user or a folder that may not be used; Io with the
// system error otherwise (ENOENT when it does not exist).
Result<FolderFd, OrganizerError> open_organizer_folder(const std::filesystem::path& folder);

// True for the errors of open_organizer_folder that mean "there is no such
// folder" rather than "this folder may not be used".
bool folder_missing(const OrganizerError& error);

// move_to_free_name for a file named `file_name` inside the already opened
// folder `from`.
Result<std::filesystem::path, OrganizerError> move_to_free_name_from(const FolderFd& from, const std::string& file_name,
                                                                     const std::filesystem::path& folder,
                                                                     std::string_view name);

}  // namespace corv
