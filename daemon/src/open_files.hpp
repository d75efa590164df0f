#pragma once
// How the service shares its open-files limit. Torrent data files and peer
// connections each get a bounded share, so that however many torrents and
// files there are, the rest of the service (clients of the socket, HTTP
// downloads, the queue, the log) always finds a free descriptor and no
// accept() ever meets a full table.
namespace corv {

struct OpenFilesBudget {
  int limit = 0;        // the soft limit the shares come from
  int data_files = 0;   // torrent data files open at once, all torrents together
  int connections = 0;  // the BitTorrent session's peer connections
  int clients = 0;      // clients of the service's socket served at once
};

// Raises the soft open-files limit to the hard one, as services holding many
// files do; the shares below hold without it too.
void raise_open_files_limit();

// The shares of the soft limit in force now.
OpenFilesBudget open_files_budget();
// The shares of a given soft limit.
OpenFilesBudget open_files_budget(long limit);

}  // namespace corv
