#pragma once
// The destination folder of an HTTP download, reached from "/" one step at a
// time beneath handles (corv/folder_trust.hpp, FolderUse::Reached): a link
// of this user's or of root's is followed where nobody else can have put
// it (a ~/Downloads that leads to another disk), any other link on the way
// is refused, and folders that others may write into (a team's 2775
// folder, /tmp) are taken as they are, since every name of the download is
// then used beneath the folder's handle. The folder held walks its path the
// same way when asked whether the path still leads to it.
#include "corv/engine_error.hpp"
#include "corv/held_folder.hpp"
#include "corv/result.hpp"

#include <filesystem>

namespace corv {

// Opens `dir`, making it and any missing folder above it first (mode 0755,
// each made beneath the folder above it, reached again by the same walk).
// A refused link gives "Download recusado: \"{}\" é um link de outro
// usuário (uid {})." or "Download recusado: \"{}\" é um link dentro de
// \"{}\", onde outros usuários podem criar ou renomear entradas."; a
// folder that cannot be reached or made, Disk with the system's error.
Result<HeldFolder, EngineError> open_download_folder(const std::filesystem::path& dir);
// The same without making anything: ENOENT when a folder is missing.
Result<HeldFolder, EngineError> reach_download_folder(const std::filesystem::path& dir);

}  // namespace corv
