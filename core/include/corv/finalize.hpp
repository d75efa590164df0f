#pragma once
// Turns a fully written "{}.part" into the finished file: durable, size and
// SHA-256 checked, moved under a free name that overwrites nothing.
#include "corv/engine_error.hpp"
#include "corv/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corv {

// Blocking. fsync, then SizeMismatch(expected, found) or
// ChecksumMismatch(expected, computed) — the partial file stays as it is —
// then the final name is reserved and the partial file is renamed onto it,
// and the folder is synced. `part` lies in `dir`: the folder is opened once
// and every name is taken beneath that handle. When the final name then
// does not hold the file that was checked (someone who may write into the
// folder swapped the partial file), Disk naming `part`; neither the checked
// data nor what took its place is touched. Everything else is Disk. The
// final name is file_name (the work name) when nothing has that name, else
// the first free of "stem (1).ext", "stem (2).ext", ... of wished_name (the
// name the download was given or found, of which file_name is one of those;
// file_name itself when not given). expected_digest must already be in ASCII lower
// case (ascii_lowercase).
Result<std::filesystem::path, EngineError> finalize_download(const std::filesystem::path& part,
                                                             std::optional<std::uint64_t> expected_size,
                                                             std::optional<std::string> expected_digest,
                                                             const std::filesystem::path& dir,
                                                             const std::string& file_name,
                                                             const std::optional<std::string>& wished_name = {});

// The same beneath the held folder: `part_name` is the partial file's name
// in it and `written` (when given) the open file the transfer wrote, which
// the partial file must still be. The checked file and the reserved final
// name trade places in one step (nothing is replaced); the reserving file is
// then removed only while it is still the empty file that was made. When the
// folder's path no longer leads to the held folder, before or after, Disk
// saying so; the data stays in the held folder.
class HeldFolder;
class PartFile;
Result<std::filesystem::path, EngineError> finalize_download(const HeldFolder& folder, const std::string& part_name,
                                                             const PartFile* written,
                                                             std::optional<std::uint64_t> expected_size,
                                                             std::optional<std::string> expected_digest,
                                                             const std::string& file_name,
                                                             const std::optional<std::string>& wished_name = {});

// SHA-256 of the whole open file (read from its start in 1 MiB reads), as
// 64 lower-case hexadecimal digits; Disk on a read failure.
Result<std::string, EngineError> sha256_file(int fd);

// Try n of a free name: file_name itself for 0, else "stem (n).ext" split
// at the last "." ("stem (n)" without an extension, and for a name whose
// only "." leads it).
std::string free_name_variant(const std::string& file_name, std::uint64_t n);

// What unique_name creates to claim the name.
enum class FreeName { File, Folder };

// Creates, exclusively, an empty file (or an empty folder) under the first
// free name of file_name, "stem (1).ext", "stem (2).ext", ... ("stem (n)"
// without an extension) and returns its path; the errno of any failure but
// EEXIST.
Result<std::filesystem::path, int> unique_name(const std::filesystem::path& dir, const std::string& file_name,
                                               FreeName kind = FreeName::File);

// A-Z become a-z; nothing else changes.
std::string ascii_lowercase(std::string_view text);

}  // namespace corv
