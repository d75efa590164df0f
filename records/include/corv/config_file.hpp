#pragma once
// "config.toml": the settings as 21 `key = value` lines.
#include "corv/config.hpp"
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <string>
#include <string_view>

namespace corv {

// Reads and validates the file; a missing file gives the (validated) defaults.
// The file may be the user's own symbolic link (settings kept as a dotfile),
// followed only into a folder that passes the folder rule (see
// folder_trust.hpp, FolderUse::Own); a link into a folder not made yet
// counts as a missing file. Unreadable or not UTF-8: Io. Not TOML, or a key
// of the wrong type or range: Invalid "Arquivo de configuração inválido:
// {}". A broken rule: Invalid with the rule's own message.
Result<Config, ServiceError> load_config(const std::string& path);

// The same from the file's text (parse, read, validate).
Result<Config, ServiceError> read_config_text(std::string_view text);

// The file's exact text for `c`; fails (Invalid) only on a text that is not
// UTF-8 or holds a NUL byte, which could not be read back.
Result<std::string, ServiceError> config_toml_text(const Config& c);

// Writes the file through atomic_write. Where the file is the user's own
// link, the file it leads to is replaced, in its own folder, and the link
// stays. Does not validate.
VoidResult<ServiceError> save_config(const std::string& path, const Config& c);

// The float forms of the file (and of other hand-written number forms):
// shortest round-trip digits, positional, ".0" on whole numbers, "nan",
// "-nan", "inf", "-inf".
std::string format_float(double v);
std::string format_float(float v);

}  // namespace corv
