#pragma once
// The name under which a download keeps its work files ("{}.part" and
// "{}.part.json") in its folder. Two downloads of one file name must not
// share them: a record that names another address is another download's
// progress, and taking its files over loses it; in a folder shared as /tmp
// is, another user's work files may be neither used nor replaced. Such a
// download takes the next name by the pattern of the final names
// ("setup (1).bin") instead, and finishes beside the other.
#include "corv/engine_error.hpp"
#include "corv/result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corv {

enum class WorkNameUse {
  // Nothing there, or work files of this user's only: a "{}.part" without a
  // record, a record that this user's program cannot take for one, or one
  // of this address that others could have written. The engine's own rules
  // take it from there, as they always have.
  Free,
  // This user's record, naming this very address: the download resumes.
  Own,
  // A record naming another address (another download's progress), or a
  // work file that is not the download's to use or replace: another user's,
  // not a regular file, or a record that cannot be read.
  Held,
};

// What the work files of `name` in `dir` are to a download of `url` (the
// normalised address, as the record keeps it). Disk when the folder cannot
// be looked into (a name too long included).
Result<WorkNameUse, EngineError> work_name_use(const std::filesystem::path& dir, const std::string& name,
                                               std::string_view url);
// The same beneath the held folder `dir_fd`.
Result<WorkNameUse, EngineError> work_name_use(int dir_fd, const std::string& name, std::string_view url);

// What the record "{name}.part.json" beneath `dir_fd` alone says of the
// name to a download of `url`, as work_name_use judges it, whatever lies
// under "{name}.part": Free when there is none.
Result<WorkNameUse, EngineError> record_use_of(int dir_fd, const std::string& name, std::string_view url);

// The work name of a download of `url` wished as `name`: the first of
// `name`, "stem (1).ext", "stem (2).ext", ... that `held_elsewhere` does not
// report (names the caller knows other downloads to hold) and whose work
// files are this address's own or free. An own one further on wins over a
// free one, up to the first name of which nothing exists: the same download
// run again resumes where it went when its first name was held, even after
// the holder has finished.
Result<std::string, EngineError> choose_work_name(
    const std::filesystem::path& dir, const std::string& name, std::string_view url,
    const std::function<bool(const std::string&)>& held_elsewhere = {});
// The same beneath the held folder `dir_fd`.
Result<std::string, EngineError> choose_work_name(int dir_fd, const std::string& name, std::string_view url,
                                                  const std::function<bool(const std::string&)>& held_elsewhere = {});

}  // namespace corv
