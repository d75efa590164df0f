// corv-swap-at-open FOLDER NAME file|link TARGET: plays another local user
// who may write into FOLDER. She gets her replacement ready under
// "NAME.theirs" (her own 0666 file, or a link to TARGET), prints "ready",
// and at the second opening of NAME (a download's work file is opened by
// its transfer, then by the finish step) exchanges the two names in one
// step. Prints "swapped", or "late" when NAME was already gone or held
// only the empty file that reserved the final name (the finish step trades
// the two names, so NAME lives on after the download got its final name);
// "no open" and status 1 when nothing opened it within a minute.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int say(const char* what, int status) {
  std::fputs(what, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 4 && std::string_view(argv[3]) == "file")) {
    std::fputs("usage: corv-swap-at-open FOLDER NAME file|link TARGET\n", stderr);
    return 2;
  }
  const std::string name = argv[2];
  const std::string theirs = name + ".theirs";
  const int dir = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return say("no folder", 1);
  if (std::string_view(argv[3]) == "file") {
    const int fd = ::openat(dir, theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::write(fd, "theirs", 6) != 6) return say("no file", 1);
    ::close(fd);
  } else if (::symlinkat(argv[4], dir, theirs.c_str()) != 0) {
    return say("no link", 1);
  }
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, argv[1], IN_OPEN) < 0) return say("no watch", 1);
  say("ready", 0);

  int opens = 0;
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return say("no open", 1);
    const ssize_t n = ::read(watch, buf, sizeof buf);
    if (n <= 0) return say("no watch", 1);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->len == 0 || (e->mask & IN_ISDIR) != 0 || name != e->name) continue;
      if (++opens < 2) continue;
      if (::renameat2(dir, name.c_str(), dir, theirs.c_str(), RENAME_EXCHANGE) != 0) return say("late", 0);
      struct stat taken {};
      if (::fstatat(dir, theirs.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(taken.st_mode) &&
          taken.st_size == 0)
        return say("late", 0);
      return say("swapped", 0);
    }
  }
}
