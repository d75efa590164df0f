#include "app/autostart.hpp"

#include "corv/make_folders.hpp"
#include "corv/os_error.hpp"
#include "corv/paths.hpp"
#include "corv/utf8_lossy.hpp"
#include "picker/current_executable.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

namespace corv {
namespace {

std::string report(int errnum) {
  return fmt::format("Não foi possível atualizar a inicialização automática: {}", os_error_text(errnum));
}

std::optional<std::string> program_path() {
  if (const char* appimage = std::getenv("APPIMAGE")) return utf8_lossy(appimage);
  auto exe = current_executable();
  if (!exe) return std::nullopt;
  return utf8_lossy(*exe);
}

// Plain reads: an entry name taken by a folder or an unreadable file must
// just count as "different", never throw.
std::optional<std::string> read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);  // read-only: nothing to lose when closing fails
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

int write_whole(const std::string& path, std::string_view bytes) {
  // The desktop runs what the entry says at every login: nobody else may
  // write it, whatever the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return errno;
  int error = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace

std::string exec_quoted(std::string_view path) {
  // Two layers of escaping apply to Exec: inside the double quotes, " ` $ and
  // \ take a backslash; the value as a whole is then a string value, whose
  // own escaping doubles every backslash and writes line breaks and tabs as
  // \n, \r, \t (a raw line feed would start a new key). Percent signs are
  // field codes unless doubled.
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string autostart_entry(std::string_view program_path) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Corvane\n"
      "Comment=Gerenciador de downloads\n"
      "Exec={} --minimized\n"
      "Icon=corvane\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_quoted(program_path));
}

std::optional<std::string> update_autostart(bool on) {
  namespace fs = std::filesystem;
  auto config = user_config_dir();
  if (!config) return std::nullopt;
  const fs::path path = fs::path(*config) / "autostart" / "corvane.desktop";

  if (!on) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return report(errno);
    return std::nullopt;
  }

  auto program = program_path();
  if (!program) return std::nullopt;
  const std::string content = autostart_entry(*program);
  // Rewriting only on a difference keeps every start from touching the file.
  if (read_whole(path.string()) == content) return std::nullopt;

  if (const int e = make_folders(path.parent_path(), kOwnFolderMode); e != 0) return report(e);
  if (int e = write_whole(path.string(), content)) return report(e);
  return std::nullopt;
}

void sync_autostart(bool on) {
  if (auto line = update_autostart(on)) fmt::print(stderr, "{}\n", *line);
}

}  // namespace corv
