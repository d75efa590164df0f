#include "corv/finalize.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "work_file_trust.hpp"

#include <cerrno>
#include <memory>
#include <vector>

namespace corv {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<std::string, EngineError> sha256_file(int fd) {
  MdCtx md;
  if (md.ctx == nullptr || EVP_DigestInit_ex(md.ctx, EVP_sha256(), nullptr) != 1)
    return fail(EngineError::disk_message("SHA-256 unavailable"));
  std::vector<unsigned char> buf(1 << 20);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(EngineError::disk(errno));
    if (n == 0) break;
    EVP_DigestUpdate(md.ctx, buf.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.ctx, digest, &len);
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

std::string free_name_variant(const std::string& file_name, std::uint64_t n) {
  if (n == 0) return file_name;
  const auto dot = file_name.rfind('.');
  if (file_name == ".." || dot == std::string::npos || dot == 0) return fmt::format("{} ({})", file_name, n);
  return fmt::format("{} ({}).{}", std::string_view(file_name).substr(0, dot), n,
                     std::string_view(file_name).substr(dot + 1));
}

namespace {

// 0 once `name` is made, exclusively, beneath the folder `dir_fd`; else the
// errno. A file made is described in `made` when asked for.
int make_exclusively(int dir_fd, const std::string& name, FreeName kind, struct stat* made = nullptr) {
  // Never writable by group or others, whatever the umask: nobody else
  // may swap the entries put into the folder, nor write into the file (a
  // torrent's data goes into it as it is).
  if (kind == FreeName::Folder) return ::mkdirat(dir_fd, name.c_str(), 0755) == 0 ? 0 : errno;
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  if (made != nullptr) ::fstat(fd, made);
  ::close(fd);
  return 0;
}

Result<std::string, int> first_free(int dir_fd, const std::string& file_name, FreeName kind, std::uint64_t first,
                                    struct stat* made = nullptr) {
  for (std::uint64_t n = first;; ++n) {
    auto name = free_name_variant(file_name, n);
    const int e = make_exclusively(dir_fd, name, kind, made);
    if (e == 0) return name;
    if (e != EEXIST) return fail(e);
  }
}

// The work name when it is still free. Taken meanwhile (another download
// finished under it first), the download goes on in the wished name's own
// sequence, as if it had come to it there: "setup (5).bin", never
// "setup (1) (1).bin". The wished name itself is skipped: a work name other
// than it was chosen because another download holds it.
Result<std::string, int> final_name(int dir_fd, const std::string& work_name, const std::string& wished_name,
                                    struct stat& made) {
  const int e = make_exclusively(dir_fd, work_name, FreeName::File, &made);
  if (e == 0) return work_name;
  if (e != EEXIST) return fail(e);
  return first_free(dir_fd, wished_name, FreeName::File, 1, &made);
}

// Removes the name final_name reserved and the download could not take,
// while it still holds the empty file made for it: whatever someone else
// put there meanwhile stays.
void drop_reserved(int dir_fd, const std::string& name, const struct stat& made) {
  struct stat now {};
  if (::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (now.st_dev != made.st_dev || now.st_ino != made.st_ino || !S_ISREG(now.st_mode) || now.st_size != 0) return;
  ::unlinkat(dir_fd, name.c_str(), 0);
}

// The folder as one handle, so that every name used below it is looked up
// in this very folder even when a path leading to it is changed meanwhile.
// Read access is only wanted to sync it: a folder this user may write into
// but not read is still used, and only goes unsynced.
int open_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

}  // namespace

Result<std::filesystem::path, int> unique_name(const std::filesystem::path& dir, const std::string& file_name,
                                               FreeName kind) {
  Fd folder;
  folder.fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) return fail(errno);
  auto name = first_free(folder.fd, file_name, kind, 0);
  if (!name) return fail(name.error());
  return dir / *name;
}

Result<std::filesystem::path, EngineError> finalize_download(const std::filesystem::path& part,
                                                             std::optional<std::uint64_t> expected_size,
                                                             std::optional<std::string> expected_digest,
                                                             const std::filesystem::path& dir,
                                                             const std::string& file_name,
                                                             const std::optional<std::string>& wished_name) {
  // Everything below happens beneath this one handle: in a folder that
  // others may write to, a name looked up twice can name two files.
  Fd folder;
  folder.fd = open_folder(dir);
  if (folder.fd < 0) return fail(EngineError::disk(errno));
  const std::string part_name = part.filename().string();
  Fd file;
  file.fd = ::openat(folder.fd, part_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file.fd < 0) return fail(EngineError::disk(errno));
  while (::fsync(file.fd) != 0)
    if (errno != EINTR) return fail(EngineError::disk(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(EngineError::disk(errno));
  // Only this user's own data becomes the finished file: a partial file
  // that someone else made or could change is never given the final name.
  if (const WorkFileTrust trust = work_file_trust(st); trust != WorkFileTrust::Own) {
    return fail(EngineError::disk_message(untrusted_work_file_text(trust, part)));
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (expected_size && *expected_size != length) return fail(EngineError::size_mismatch(*expected_size, length));
  if (expected_digest) {
    auto digest = sha256_file(file.fd);
    if (!digest) return fail(std::move(digest).error());
    if (*digest != *expected_digest)
      return fail(EngineError::checksum_mismatch(std::move(*expected_digest), std::move(*digest)));
  }
  struct stat reserved {};
  auto target = final_name(folder.fd, file_name, wished_name.value_or(file_name), reserved);
  if (!target) return fail(EngineError::disk(target.error()));
  if (::renameat(folder.fd, part_name.c_str(), folder.fd, target->c_str()) != 0) {
    const int err = errno;
    drop_reserved(folder.fd, *target, reserved);
    return fail(EngineError::disk(err));
  }
  // Make the new name durable too. Whatever it names is in place by now,
  // so a failure here is not reported.
  while (::fsync(folder.fd) != 0 && errno == EINTR) {
  }
  // The rename moved whatever held the work name by then. Someone who may
  // write into the folder can have put another file or a link there after
  // the checks: that one is not the download, and it is theirs; it stays
  // as it is, and so does wherever they moved the checked data.
  struct stat now {};
  if (::fstatat(folder.fd, target->c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT)
    return fail(EngineError::disk(errno));
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return fail(EngineError::disk_message(swapped_work_file_text(part)));
  return dir / *target;
}

}  // namespace corv
