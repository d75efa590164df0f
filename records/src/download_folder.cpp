/*
 * Opens the download folder as a held descriptor, either as it stands or after creating its
 * missing levels. Both entry points go through open_trusted_folder and hand the descriptor to a
 * HeldFolder, together with the path and the function that repeats the walk. Creation makes one
 * folder per round and then walks again from the start, so a new folder passes the same checks as
 * an old one.
 */
#include "corv/download_folder.hpp"

#include "corv/folder_trust.hpp"
#include "corv/make_folders.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace corv {

namespace fs = std::filesystem;

namespace {

// Far beyond any real depth: folders made by others at the same moment
// only make the walk start again.
constexpr int kMaxSteps = 4096;

EngineError refused(const FolderRefusal& r) {
  switch (r.why) {
    case FolderRefusal::Why::LinkOfAnotherUser:
      return EngineError::disk_message(fmt::format("Download recusado: \"{}\" é um link de outro usuário (uid {}).",
                                                   r.place, static_cast<unsigned long>(r.owner)));
    case FolderRefusal::Why::LinkInOpenFolder:
      return EngineError::disk_message(fmt::format(
          "Download recusado: \"{}\" é um link dentro de \"{}\", onde outros usuários podem criar ou renomear "
          "entradas.",
          r.place, r.through));
    case FolderRefusal::Why::NotAFolder: return EngineError::disk(ENOTDIR);
    // A refusal that carries no errno is reported as EACCES, so the error never holds code 0.
    default: return EngineError::disk(r.errnum != 0 ? r.errnum : EACCES);
  }
}

// The walk of every start, again at the finish.
int walk_download_folder(const fs::path& dir) {
  // release() lets the descriptor outlive `opened`; a refusal becomes -1 and its reason is lost.
  auto opened = open_trusted_folder(dir, FolderUse::Reached);
  return opened ? opened->release() : -1;
}

}  // namespace

Result<HeldFolder, EngineError> reach_download_folder(const fs::path& dir) {
  auto opened = open_trusted_folder(dir.empty() ? fs::path(".") : dir, FolderUse::Reached);
  if (!opened) return fail(refused(opened.error()));
  return HeldFolder(opened->release(), dir, walk_download_folder);
}

// With only /a present, /a/b/c takes three rounds: the first makes b, the second makes c, the
// third opens the result.
Result<HeldFolder, EngineError> open_download_folder(const fs::path& dir) {
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  for (int step = 0; step < kMaxSteps; ++step) {
    auto opened = open_trusted_folder(folder, FolderUse::Reached);
    if (opened) return HeldFolder(opened->release(), dir, walk_download_folder);
    const FolderRefusal& r = opened.error();
    if (r.why != FolderRefusal::Why::Missing) return fail(refused(r));
    // The missing folder's place is the walked one, links resolved.
    const fs::path place(r.place);
    auto parent = open_trusted_folder(place.parent_path(), FolderUse::Reached);
    if (!parent) {
      if (parent.error().why == FolderRefusal::Why::Missing) continue;  // taken away meanwhile
      return fail(refused(parent.error()));
    }
    // Created relative to the checked parent's descriptor, so renaming a folder higher up cannot
    // redirect it. EEXIST means someone else made the entry first, and the next round judges it.
    if (::mkdirat(parent->get(), place.filename().c_str(), kSharedFolderMode) != 0 && errno != EEXIST) {
      return fail(EngineError::disk(errno));
    }
  }
  // Reached when the rounds run out with the folder still not opened.
  return fail(EngineError::disk(ELOOP));
}

}  // namespace corv
