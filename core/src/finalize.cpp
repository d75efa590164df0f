#include "corv/finalize.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "corv/held_folder.hpp"
#include "corv/part_file.hpp"
#include "work_file_trust.hpp"

#include <cerrno>
#include <memory>
#include <optional>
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

// The reserved final name: an empty file made exclusively, known by its
// identity so that only it is ever removed again.
struct Reserved {
  std::string name;
  struct stat st {};
};

Result<Reserved, int> reserve_final_name(int dir_fd, const std::string& work_name, const std::string& wished_name) {
  Reserved r;
  auto name = final_name(dir_fd, work_name, wished_name, r.st);
  if (!name) return fail(name.error());
  r.name = std::move(*name);
  return r;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What `name` beneath the folder is now, no link followed.
std::optional<struct stat> now_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

// Removes the reserving file under `name` only while it is still the empty
// file that was made: whatever someone else put there stays.
void drop_reserved(int dir_fd, const std::string& name, const Reserved& reserved) {
  const auto st = now_at(dir_fd, name);
  if (st && same_file(*st, reserved.st) && S_ISREG(st->st_mode) && st->st_size == 0) {
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
}

// Makes the new names durable. Read access is only wanted for this: a folder
// this user may write into but not read is still used, and only goes
// unsynced; whatever the names lead to is in place by now, so a failure here
// is not reported.
void sync_folder(int dir_fd) {
  Fd readable;
  readable.fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable.fd < 0) return;
  while (::fsync(readable.fd) != 0 && errno == EINTR) {
  }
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
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(EngineError::disk(errno));
  const HeldFolder folder(fd, dir);
  return finalize_download(folder, part.filename().string(), nullptr, expected_size, std::move(expected_digest),
                           file_name, wished_name);
}

Result<std::filesystem::path, EngineError> finalize_download(const HeldFolder& folder, const std::string& part_name,
                                                             const PartFile* written,
                                                             std::optional<std::uint64_t> expected_size,
                                                             std::optional<std::string> expected_digest,
                                                             const std::string& file_name,
                                                             const std::optional<std::string>& wished_name) {
  const int dir = folder.fd();
  const std::filesystem::path part = folder.path_of(part_name);
  Fd file;
  file.fd = open_in_folder(dir, part_name, O_RDONLY);
  if (file.fd < 0) return fail(work_file_open_error(errno, part));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(EngineError::disk(errno));
  // Only this user's own data becomes the finished file: a partial file
  // that someone else made or could change is never given the final name.
  // The one the transfer wrote was taken as its own when it was opened,
  // also where the file system shows it as writable by others (a FAT or
  // NTFS disk as the desktop mounts it).
  struct stat held {};
  const bool the_written_one = written != nullptr && ::fstat(written->fd(), &held) == 0 && same_file(held, st);
  if (const WorkFileTrust trust = work_file_trust(st);
      trust != WorkFileTrust::Own && !(trust == WorkFileTrust::Exposed && the_written_one)) {
    return fail(EngineError::disk_message(untrusted_work_file_text(trust, part)));
  }
  // And only the file the transfer wrote, not one put under its name since.
  if (written != nullptr && !the_written_one) return fail(EngineError::disk_message(swapped_work_file_text(part)));
  while (::fsync(file.fd) != 0)
    if (errno != EINTR) return fail(EngineError::disk(errno));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (expected_size && *expected_size != length) return fail(EngineError::size_mismatch(*expected_size, length));
  if (expected_digest) {
    auto digest = sha256_file(file.fd);
    if (!digest) return fail(std::move(digest).error());
    if (*digest != *expected_digest)
      return fail(EngineError::checksum_mismatch(std::move(*expected_digest), std::move(*digest)));
  }
  // The path the caller is given must lead to where the file is.
  if (!folder.reached_by_path()) return fail(EngineError::disk_message(folder_moved_text(folder.path())));
  auto reserved = reserve_final_name(dir, file_name, wished_name.value_or(file_name));
  if (!reserved) return fail(EngineError::disk(reserved.error()));
  const std::string& target = reserved->name;
  // The checked file and the reserving one trade names in one step, so the
  // rename never replaces anything: whatever someone who may write into the
  // folder put under either name after the checks is still there after it.
  bool exchanged = ::renameat2(dir, part_name.c_str(), dir, target.c_str(), RENAME_EXCHANGE) == 0;
  if (!exchanged && (errno == EINVAL || errno == ENOSYS)) {  // a file system that cannot exchange
    if (::renameat(dir, part_name.c_str(), dir, target.c_str()) != 0) {
      const int err = errno;
      drop_reserved(dir, target, *reserved);
      return fail(EngineError::disk(err));
    }
  } else if (!exchanged) {
    const int err = errno;
    drop_reserved(dir, target, *reserved);
    return fail(EngineError::disk(err));
  }
  const auto at_target = now_at(dir, target);
  if (!at_target || !same_file(*at_target, st)) {
    // Not the checked data: it is someone else's, and goes back where it
    // was; the reserving file goes as long as it is the one made.
    if (exchanged) ::renameat2(dir, part_name.c_str(), dir, target.c_str(), RENAME_EXCHANGE);
    drop_reserved(dir, exchanged ? target : part_name, *reserved);
    sync_folder(dir);
    return fail(EngineError::disk_message(swapped_work_file_text(part)));
  }
  if (exchanged) drop_reserved(dir, part_name, *reserved);
  sync_folder(dir);
  if (!folder.reached_by_path()) return fail(EngineError::disk_message(folder_moved_text(folder.path())));
  return folder.path_of(target);
}

}  // namespace corv
