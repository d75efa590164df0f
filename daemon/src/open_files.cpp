#include "open_files.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace corv {

void raise_open_files_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

OpenFilesBudget open_files_budget(long limit) {
  OpenFilesBudget b;
  b.limit = static_cast<int>(std::clamp<long>(limit, 0, 1L << 20));
  // A quarter (at least 32, at most 256) stays with the service: the
  // descriptors it was started with, the socket's clients, HTTP downloads
  // and their connections, the queue and log files, the lay-out of a new
  // torrent, the session's own listen sockets (a TCP and a UDP one per
  // local address), trackers and epoll. About 25 of them are taken as soon
  // as a torrent runs.
  const int service = std::clamp(b.limit / 4, 32, 256);
  const int rest = std::max(b.limit - service, 0);
  // libtorrent keeps 40 files open by default; more helps many torrents
  // seeding at once, beyond 128 nothing measurable.
  b.data_files = std::clamp(rest / 4, 2, 128);
  // 200 is libtorrent's own default.
  b.connections = std::clamp(rest - b.data_files, 2, 200);
  // Whatever the shares leave, and at least an eighth of the service's own
  // part: beyond that a crowd of clients waits its turn rather than taking
  // the descriptors the rest counts on.
  b.clients = std::max(b.limit - service - b.data_files - b.connections, service / 8);
  return b;
}

OpenFilesBudget open_files_budget() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return open_files_budget(1024);
  return open_files_budget(rl.rlim_cur == RLIM_INFINITY ? (1L << 20) : static_cast<long>(rl.rlim_cur));
}

}  // namespace corv
