#pragma once
// How the service shares its open-files limit. Torrent data files, peer
// connections, HTTP connections, the work files of running HTTP downloads
// and clients of the socket each get a bounded share, so that however many
// torrents, files, downloads and clients there are, the rest of the service
// (the queue, the lay-out of a new torrent, the BitTorrent session's own
// sockets, the log) always finds a free descriptor and no accept() ever
// meets a full table.
namespace corv {

// What one HTTP connection costs: its socket and the wake-up pair of the
// handle that drives it.
inline constexpr int kDescriptorsPerHttpConnection = 3;
// What one running HTTP download holds of its own besides its connections:
// its folder and its ".part" for as long as it runs, and one more for a
// moment (its record, the name its finished file takes).
inline constexpr int kDescriptorsPerHttpDownload = 3;

struct OpenFilesBudget {
  int limit = 0;             // the soft limit the shares come from
  int service = 0;           // kept for the service's own files and sockets
  int data_files = 0;        // torrent data files open at once, all torrents together
  int connections = 0;       // the BitTorrent session's peer connections
  int http_connections = 0;  // HTTP connections of all downloads together
  int http_downloads = 0;    // HTTP downloads holding their own files at once
  int clients = 0;           // clients of the service's socket served at once
};

// Raises the soft open-files limit to the hard one, as services holding many
// files do; the shares below hold without it too.
void raise_open_files_limit();

// The shares of the soft limit in force now.
OpenFilesBudget open_files_budget();
// The shares of a given soft limit.
OpenFilesBudget open_files_budget(long limit);

}  // namespace corv
