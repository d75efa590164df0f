/*
 * Reads a whole file into memory, but only a regular file that belongs to the effective user and
 * that no other user may write. The file is opened first and then examined and read through that
 * one descriptor, so swapping the name in between cannot change what was checked. A missing file
 * is a success without a value, and read_whole_file passes that on while turning an IoError into a
 * ServiceError.
 */
#include "corv/file_read.hpp"

#include "corv/folder_trust.hpp"
#include "other_writers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corv {

namespace {

// Closes the descriptor on every return path of read_own_file. Copying is deleted because two
// owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::optional<std::string>, IoError> read_own_file(const std::string& path) {
  // No link followed and no wait on a FIFO: what is judged below is what
  // was opened.
  const auto shown = [&path] { return shown_path(path); };
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // Absence gives an empty optional, which callers can tell from an empty file: that one gives
    // an empty string.
    if (errno == ENOENT) return std::optional<std::string>{};
    if (errno == ELOOP) {
      return fail(IoError::message(fmt::format("o arquivo {} é um link simbólico e não será lido", shown())));
    }
    return fail(IoError::from_errno(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(IoError::from_errno(errno));
  // A folder opens fine with O_RDONLY, so it has to be caught here to be reported as EISDIR.
  if (S_ISDIR(st.st_mode)) return fail(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return fail(IoError::message(fmt::format("o arquivo {} não é um arquivo comum e não será lido", shown())));
  }
  // The owner must be exactly the effective user: unlike the folder checks, a file of root is
  // refused unless the process runs as root.
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    return fail(IoError::message(fmt::format("o arquivo {} pertence a outro usuário (uid {}) e não será lido", shown(),
                                             static_cast<unsigned long>(st.st_uid))));
  }
  if ((st.st_mode & S_IWOTH) != 0 || group_lets_others_write(fd.get(), st, me)) {
    return fail(IoError::message(fmt::format("outros usuários podem escrever no arquivo {} (modo {:o}), que não será lido",
                                             shown(), static_cast<unsigned>(st.st_mode & 07777))));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A failed read returns the error alone and drops the text gathered so far; an interrupted one
    // is simply repeated.
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(text)};
}

Result<std::optional<std::string>, ServiceError> read_whole_file(const std::string& path) {
  auto read = read_own_file(path);
  if (!read) return fail(ServiceError::io_error(std::move(read).error()));
  return std::move(read).value();
}

}  // namespace corv
