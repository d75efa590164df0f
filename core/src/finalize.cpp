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

// 0 once `path` is made, exclusively; else the errno.
int make_exclusively(const std::filesystem::path& path, FreeName kind) {
  // Never writable by group or others, whatever the umask: nobody else
  // may swap the entries put into the folder, nor write into the file (a
  // torrent's data goes into it as it is).
  if (kind == FreeName::Folder) return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

Result<std::filesystem::path, int> first_free(const std::filesystem::path& dir, const std::string& file_name,
                                              FreeName kind, std::uint64_t first) {
  for (std::uint64_t n = first;; ++n) {
    auto path = dir / free_name_variant(file_name, n);
    const int e = make_exclusively(path, kind);
    if (e == 0) return path;
    if (e != EEXIST) return fail(e);
  }
}

// The work name when it is still free. Taken meanwhile (another download
// finished under it first), the download goes on in the wished name's own
// sequence, as if it had come to it there: "setup (5).bin", never
// "setup (1) (1).bin". The wished name itself is skipped: a work name other
// than it was chosen because another download holds it.
Result<std::filesystem::path, int> final_name(const std::filesystem::path& dir, const std::string& work_name,
                                              const std::string& wished_name) {
  auto path = dir / work_name;
  const int e = make_exclusively(path, FreeName::File);
  if (e == 0) return path;
  if (e != EEXIST) return fail(e);
  return first_free(dir, wished_name, FreeName::File, 1);
}

}  // namespace

Result<std::filesystem::path, int> unique_name(const std::filesystem::path& dir, const std::string& file_name,
                                               FreeName kind) {
  return first_free(dir, file_name, kind, 0);
}

Result<std::filesystem::path, EngineError> finalize_download(const std::filesystem::path& part,
                                                             std::optional<std::uint64_t> expected_size,
                                                             std::optional<std::string> expected_digest,
                                                             const std::filesystem::path& dir,
                                                             const std::string& file_name,
                                                             const std::optional<std::string>& wished_name) {
  Fd file;
  file.fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
  auto target = final_name(dir, file_name, wished_name.value_or(file_name));
  if (!target) return fail(EngineError::disk(target.error()));
  if (::rename(part.c_str(), target->c_str()) != 0) return fail(EngineError::disk(errno));
  // Make the new name durable too. The file is already in place, so a
  // failure here is not reported: the download did succeed.
  Fd folder;
  folder.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd >= 0)
    while (::fsync(folder.fd) != 0 && errno == EINTR) {
    }
  return std::move(*target);
}

}  // namespace corv
