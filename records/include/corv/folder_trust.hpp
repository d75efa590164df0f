#pragma once
// The per-user folders of the service are trusted only when they are this
// user's alone. Another local user who owns "<data base>/corvane" or may
// write into it could have put a queue.json there whose items download into
// any folder of ours (the autostart folder, say), or change organizer.log so
// that an undo moves files of their choosing; the same goes for the settings
// in "<config base>/corvane". Every program refuses such a folder before it
// reads or writes anything in it.
#include "corv/paths.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <string>
#include <string_view>

namespace corv {

// `folder` must be a folder (or a symlink of this user's own to one) owned by
// the effective user and writable by nobody else, whatever its sticky bit:
// in a shared sticky folder, whoever creates a name first owns it. Io with
// the operating system's number when the folder cannot be looked at
// (missing included), else Message "{what} insegura ({folder}): {reason}".
VoidResult<ServiceError> check_own_folder(const std::string& folder, std::string_view what);

// The folders of "queue.json" (with organizer.log, the torrent folder and,
// without a runtime folder, the socket) and of "config.toml".
std::string data_folder(const Paths& paths);
std::string config_folder(const Paths& paths);

// check_own_folder on each of them; a folder that does not exist holds
// nothing to distrust and passes.
VoidResult<ServiceError> check_data_folder(const Paths& paths);
VoidResult<ServiceError> check_config_folder(const Paths& paths);

}  // namespace corv
