#pragma once
// Work files that another local user left in a folder shared as /tmp is
// (1777, root's) under the names a test's downloads want: each program's
// tests plant the same cases and check that every download finishes under
// the next free name and leaves those files as they were.
#include "local_user.hpp"
#include "test_server.hpp"

#include "corv/download.hpp"
#include "corv/resume_state.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace corv::test {

struct OthersWorkFiles {
  const char* name;  // the file the download wants
  std::vector<std::string> planted;  // their files: ".part" (some bytes), ".part.json", ".part.json.tmp"
  enum class Record { ThisAddress, OtherAddress } record = Record::ThisAddress;
  bool record_unreadable = false;  // mode 0600
  std::string finishes_as;
};

inline const std::vector<OthersWorkFiles>& others_work_file_cases() {
  using R = OthersWorkFiles::Record;
  static const std::vector<OthersWorkFiles> cases = {
      {"W.iso", {".part"}, R::ThisAddress, false, "W (1).iso"},
      {"U.iso", {".part", ".part.json"}, R::ThisAddress, false, "U (1).iso"},
      {"T.iso", {".part.json"}, R::ThisAddress, true, "T (1).iso"},
      // The record's copy needs no fixed name: hers under one takes none.
      {"S.iso", {".part.json.tmp"}, R::ThisAddress, false, "S.iso"},
      {"V.iso", {".part.json"}, R::OtherAddress, false, "V (1).iso"},
  };
  return cases;
}

constexpr std::uint64_t kOthersWorkFileSize = 300000;

// The address a case downloads; an other's record of "this address" names it.
inline std::string others_work_file_url(const TestHttpServer& server, const OthersWorkFiles& c) {
  return server.url(std::string("/shared/") + c.name + "?size=" + std::to_string(kOthersWorkFileSize));
}

// A folder like /tmp below `parent` (which others must be able to pass).
inline fs::path make_shared_folder(const fs::path& parent) {
  const fs::path shared = parent / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  return shared;
}

// Plants every case's files in `shared` as `other`.
inline void plant_others_work_files(const LocalUser& other, const TestHttpServer& server, const fs::path& shared) {
  for (const auto& c : others_work_file_cases()) {
    for (const auto& suffix : c.planted) {
      const fs::path path = shared / (std::string(c.name) + suffix);
      std::string text = "partial bytes of theirs";
      std::string mode = "644";
      if (suffix != ".part") {
        const std::string address = c.record == OthersWorkFiles::Record::ThisAddress
                                        ? others_work_file_url(server, c)
                                        : server.url(std::string("/elsewhere/") + c.name);
        State s;
        s.url = parse_download_url(address)->text;
        s.size = kOthersWorkFileSize;
        s.segments = {{0, kOthersWorkFileSize - 1, 0}};
        text = state_to_json(s);
        if (c.record_unreadable) mode = "600";
      }
      ASSERT_TRUE(other.sh("printf '%s' " + sh_quote(text) + " > " + sh_quote(path.string()) + " && chmod " + mode +
                           " " + sh_quote(path.string())))
          << path;
    }
  }
}

// What each entry of the folder is: its owner and bytes.
inline std::map<std::string, std::pair<uid_t, std::string>> folder_contents(const fs::path& folder) {
  std::map<std::string, std::pair<uid_t, std::string>> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    out[e.path().filename().string()] = {st.st_uid, read_file(e.path())};
  }
  return out;
}

// After every case was downloaded by `user`: their files as they were, and
// beside them only each download's finished file, the user's, whole.
inline void expect_others_work_files_kept(const fs::path& shared,
                                          const std::map<std::string, std::pair<uid_t, std::string>>& before,
                                          uid_t user) {
  auto after = folder_contents(shared);
  for (const auto& [name, was] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << name << " of the other user is gone";
      continue;
    }
    EXPECT_TRUE(it->second == was) << name << " of the other user was changed";
    after.erase(it);
  }
  for (const auto& c : others_work_file_cases()) {
    auto it = after.find(c.finishes_as);
    if (it == after.end()) {
      ADD_FAILURE() << c.name << " did not finish as " << c.finishes_as;
      continue;
    }
    EXPECT_EQ(it->second.first, user) << c.finishes_as;
    EXPECT_TRUE(it->second.second == expected_body(kOthersWorkFileSize)) << c.finishes_as;
    after.erase(it);
  }
  for (const auto& [name, left] : after) ADD_FAILURE() << "left behind: " << name;
}

}  // namespace corv::test
