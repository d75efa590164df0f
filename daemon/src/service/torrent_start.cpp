#include "features.hpp"

namespace corv {

// The BitTorrent bridge is not part of this build yet: adds of magnet links
// and .torrent files are refused, and a torrent item found in "queue.json"
// fails when it starts instead of staying queued for ever.
namespace {
constexpr const char* kTorrentsUnavailable = "Torrents ainda não são suportados por este serviço.";
}

bool torrents_supported() { return false; }

ItemOutcome start_torrent(const std::string&, const std::filesystem::path&, const StateHandle&, std::uint64_t,
                          const Config&, const CancelToken&, Progress&) {
  return ItemOutcome::failed(kTorrentsUnavailable);
}

std::string torrents_unavailable_text() { return kTorrentsUnavailable; }

}  // namespace corv
