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
  // descriptors it was started with, the queue and log files, the lay-out
  // of a new torrent and the opening of torrent data files beneath their
  // roots, the session's own listen sockets (a TCP and a UDP one per local
  // address), its interrupters, trackers and epoll. About 25 of them are
  // taken as soon as a torrent runs.
  b.service = std::clamp(b.limit / 4, 32, 256);
  const int rest = std::max(b.limit - b.service, 0);
  // libtorrent keeps 40 files open by default; more helps many torrents
  // seeding at once, beyond 128 nothing measurable.
  b.data_files = std::clamp(rest / 6, 2, 128);
  // A quarter for HTTP connections: 16 at a limit of 256, enough for every
  // download the scheduler runs at once to keep a few. It is bounded by the
  // descriptors alone: at most what the settings' maximum can ask for (32
  // downloads of 32 connections), so a generous limit costs nobody speed.
  b.http_connections = std::clamp(rest / 4 / kDescriptorsPerHttpConnection, 2, 32 * 32);
  // An eighth for the files of running HTTP downloads: 8 of them at a
  // limit of 256 (each needs a connection of the share above to move at
  // all), and never more than the scheduler runs at once. The others wait
  // for a place before they open anything.
  b.http_downloads = std::clamp(rest / 8 / kDescriptorsPerHttpDownload, 2, 32);
  // Seven twenty-fourths, 56 at a limit of 256; 200 is libtorrent's own
  // default.
  b.connections = std::clamp(rest * 7 / 24, 2, 200);
  // Whatever the shares leave, and at least an eighth of the service's own
  // part: a client beyond it is told at once that the service is busy,
  // rather than taking the descriptors the rest counts on.
  const int shares = b.data_files + b.connections + b.http_connections * kDescriptorsPerHttpConnection +
                     b.http_downloads * kDescriptorsPerHttpDownload;
  b.clients = std::max(rest - shares, b.service / 8);
  return b;
}

OpenFilesBudget open_files_budget() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return open_files_budget(1024);
  return open_files_budget(rl.rlim_cur == RLIM_INFINITY ? (1L << 20) : static_cast<long>(rl.rlim_cur));
}

}  // namespace corv
