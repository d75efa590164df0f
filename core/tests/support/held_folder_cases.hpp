#pragma once
// Another local user in a folder that a group shares (the user's, mode 2775,
// the group hers) tries to steer a download: a link of hers at the
// destination, the destination renamed and replaced by a link while the
// download runs, a link of the user's own moved into its place, a private
// file of the user's hard-linked under a work name, FIFOs and sockets under
// the work names, an empty file of hers under the name of the record's
// temporary copy in a folder like /tmp (before the download and while it is
// paused), the folder of a failed download made again by her on a disk
// without birth times. Beside them, setups that must keep working, an
// overlay (a container image) among them. Each program's tests run the same
// table through their own way of downloading (`corv get`, the service).
#include "local_user.hpp"
#include "swap_at_finish.hpp"
#include "test_mounts.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace corv::test {

struct HeldFolderPlaces {
  fs::path parent;   // the user's, 0755
  fs::path team;     // the user's, group hers, 2775
  fs::path hers;     // hers, 0777: whatever lands there is plain to see
  fs::path doc;      // the user's private file (0600, in a 0700 folder)
  fs::path own;      // a folder of the user's, reached through a link of the user's
  fs::path sticky;   // root's, 1777, as /tmp is
};

constexpr const char* kPrivateDoc = "the user's private document";
constexpr std::uint64_t kHeldCaseSize = 256 * 1024;

inline HeldFolderPlaces held_folder_places_at(const fs::path& parent) {
  return {parent, parent / "team", parent / "hers", parent / "private" / "doc.txt", parent / "disk" / "dl",
          parent / "sticky"};
}

inline HeldFolderPlaces make_held_folder_places(const fs::path& parent, const LocalUser& user, const LocalUser& other) {
  const HeldFolderPlaces p = held_folder_places_at(parent);
  const auto own = [&](const fs::path& f, unsigned mode) {
    EXPECT_EQ(::lchown(f.c_str(), user.uid(), user.gid()), 0) << f;
    if (!fs::is_symlink(f)) fs::permissions(f, fs::perms(mode));
  };
  fs::create_directories(p.team);
  EXPECT_EQ(::chown(p.team.c_str(), user.uid(), other.gid()), 0);
  fs::permissions(p.team, fs::perms(02775));
  fs::create_directories(p.hers);
  EXPECT_EQ(::chown(p.hers.c_str(), other.uid(), other.gid()), 0);
  fs::permissions(p.hers, fs::perms(0777));
  fs::create_directories(p.doc.parent_path());
  own(p.doc.parent_path(), 0700);
  write_file(p.doc, kPrivateDoc);
  own(p.doc, 0600);
  fs::create_directories(p.own);
  own(p.own.parent_path(), 0755);
  own(p.own, 0755);
  // Relative, so that it leads to the same folder wherever `parent` is seen.
  fs::create_directory_symlink(fs::relative(p.own, parent), parent / "Downloads");
  own(parent / "Downloads", 0);
  fs::create_directories(p.sticky);
  fs::permissions(p.sticky, fs::perms(01777));
  return p;
}

enum class Midway {
  None,
  SwapFolderForLink,
  SwapFolderForLinkToIt,  // her link to the folder, moved aside, in its place
  FifoAtRecordTemp,
  FifoAtPart,
  SocketAtPart,
  PauseAndHardLinkPart,
  PauseAndSwapFolder,
  PauseAndMoveFolderAway,
  PauseAndTakeRecordTemp,
  PauseOnly,
  // The first attempt fails before it makes a work file (the server answers
  // 503 once); she removes the empty folder it made and makes her own.
  FailThenReplaceFolder,
};

// The program pauses the download before the step and resumes it after.
inline bool pauses(Midway m) {
  return m == Midway::PauseAndHardLinkPart || m == Midway::PauseAndSwapFolder ||
         m == Midway::PauseAndMoveFolderAway || m == Midway::PauseAndTakeRecordTemp || m == Midway::PauseOnly;
}
// The first attempt fails by itself; the step comes after it, and the item
// is resumed after the step.
inline bool fails_first(Midway m) { return m == Midway::FailThenReplaceFolder; }

struct HeldFolderCase {
  std::string name;      // the file downloaded
  std::string dest;      // the destination, relative to the parent
  std::function<void(const HeldFolderPlaces&, const LocalUser& user, const LocalUser& other)> before;
  Midway midway = Midway::None;
  bool umask002 = false;
  std::string finishes_as;  // relative to the parent; empty when it must fail
  std::string error_has;    // a piece of the error text when it fails
  // Only an item of the service records which folder it started in; `corv
  // get` run again knows nothing of an earlier run.
  bool service_only = false;
  // Where the places lie: beside the other cases, or on a file system of
  // the case's own (made before `before` runs; an overlay's places and
  // `before` are made in its lower layer).
  Disk disk = Disk::Here;
};

inline std::string q(const fs::path& p) { return sh_quote(p.string()); }

// A folder like /tmp (1777, root's) beside the others.
inline void make_sticky_folder(const HeldFolderPlaces& p) {
  fs::create_directories(p.parent / "sticky");
  fs::permissions(p.parent / "sticky", fs::perms(01777));
}

// A socket of hers under `path`, left behind by a program that ended.
inline void put_her_socket(const LocalUser& other, const fs::path& path) {
  ASSERT_TRUE(other.sh("python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' " + q(path)));
}

inline const std::vector<HeldFolderCase>& held_folder_cases() {
  using P = HeldFolderPlaces;
  using U = LocalUser;
  static const std::vector<HeldFolderCase> cases = {
      {"link.bin", "team/inbox",
       [](const P& p, const U&, const U& other) {
         ASSERT_TRUE(other.sh("ln -s " + q(p.hers) + " " + q(p.team / "inbox")));
       },
       Midway::None, false, "", "é um link de outro usuário"},
      {"swap.bin", "team/box",
       [](const P& p, const U& user, const U&) { ASSERT_TRUE(user.sh("mkdir -m 700 " + q(p.team / "box"))); },
       Midway::SwapFolderForLink, false, "", "não leva mais à pasta"},
      {"hl.bin", "team",
       [](const P& p, const U& user, const U&) {
         ASSERT_TRUE(user.sh("ln " + q(p.doc) + " " + q(p.team / "hl.bin.part")));
       },
       Midway::None, false, "team/hl (1).bin", ""},
      {"hlr.bin", "team", nullptr, Midway::PauseAndHardLinkPart, false, "team/hlr (1).bin", ""},
      // A name that someone else can take first is never needed: the
      // record's copy has a name of each save's own.
      {"ft.bin", "team", nullptr, Midway::FifoAtRecordTemp, false, "team/ft.bin", ""},
      {"ot.bin", "sticky",
       [](const P& p, const U&, const U& other) {
         make_sticky_folder(p);
         ASSERT_TRUE(other.sh("touch " + q(p.parent / "sticky" / "ot.bin.part.json.tmp")));
       },
       Midway::None, false, "sticky/ot.bin", ""},
      {"otr.bin", "sticky", [](const P& p, const U&, const U&) { make_sticky_folder(p); },
       Midway::PauseAndTakeRecordTemp, false, "sticky/otr.bin", ""},
      {"fp.bin", "team", nullptr, Midway::FifoAtPart, false, "", "fp.bin.part não é um arquivo comum"},
      {"sp.bin", "team", nullptr, Midway::SocketAtPart, false, "", "sp.bin.part não é um arquivo comum"},
      {"own.bin", "Downloads/sub", nullptr, Midway::None, false, "Downloads/sub/own.bin", ""},
      {"group.bin", "team/new", nullptr, Midway::None, false, "team/new/group.bin", ""},
      {"umask.bin", "team/u002", nullptr, Midway::None, true, "team/u002/umask.bin", ""},
      {"resume.bin", "team/rbox",
       [](const P& p, const U& user, const U&) { ASSERT_TRUE(user.sh("mkdir -m 700 " + q(p.team / "rbox"))); },
       Midway::PauseAndSwapFolder, false, "", "não é mais a pasta em que este download começou", true},
      // Her rename of the user's folder and move of the user's own link
      // (to a private folder) into its place.
      {"moved.bin", "team/mail",
       [](const P& p, const U& user, const U& other) {
         ASSERT_TRUE(user.sh("mkdir -m 755 " + q(p.team / "mail") + " && ln -s " + q(p.doc.parent_path()) + " " +
                             q(p.team / "mylink")));
         ASSERT_TRUE(other.sh("mv " + q(p.team / "mail") + " " + q(p.team / "mail.old") + " && mv " +
                              q(p.team / "mylink") + " " + q(p.team / "mail")));
       },
       Midway::None, false, "", "é um link dentro de"},
      // In a sticky folder she cannot rename the user's link, but she may
      // have moved it in from a folder where she could.
      {"slink.bin", "sticky/slink",
       [](const P& p, const U& user, const U&) {
         ASSERT_TRUE(user.sh("ln -s " + q(p.own) + " " + q(p.sticky / "slink")));
       },
       Midway::None, false, "", "é um link dentro de"},
      {"sticky.bin", "sticky/sub", nullptr, Midway::None, false, "sticky/sub/sticky.bin", ""},
      {"tolink.bin", "team/box2",
       [](const P& p, const U& user, const U&) { ASSERT_TRUE(user.sh("mkdir -m 700 " + q(p.team / "box2"))); },
       Midway::SwapFolderForLinkToIt, false, "", "não leva mais à pasta"},
      // A resume refused for another folder makes none at the path.
      {"gone.bin", "team/gbox",
       [](const P& p, const U& user, const U&) { ASSERT_TRUE(user.sh("mkdir -m 700 " + q(p.team / "gbox"))); },
       Midway::PauseAndMoveFolderAway, false, "", "não é mais a pasta em que este download começou", true},
      // The first ".part" copies the folder up from the overlay's lower
      // layer: a new birth time, the same folder.
      {"ovl.bin", "team/obox",
       [](const P& p, const U& user, const U&) { ASSERT_TRUE(user.sh("mkdir -m 755 " + q(p.team / "obox"))); },
       Midway::PauseOnly, false, "team/obox/ovl.bin", "", true, Disk::Overlay},
      // No birth time: her folder gets the inode number of the one she
      // removed.
      {"reuse.bin", "team/nbox", nullptr, Midway::FailThenReplaceFolder, false, "",
       "não é mais a pasta em que este download começou", true, Disk::Ext4NoBirthTime},
  };
  return cases;
}

// The umask a case's program runs with; nothing leaves the test's own.
inline std::optional<mode_t> held_case_umask(const HeldFolderCase& c) {
  return c.umask002 ? std::optional<mode_t>(002) : std::nullopt;
}

// The address of a case: the body stalls after 64 KiB long enough for her
// to act while the download runs.
inline std::string held_case_url(const TestHttpServer& server, const HeldFolderCase& c) {
  return server.url("/held/" + c.name + "?size=" + std::to_string(kHeldCaseSize) + "&stall=1500&stall_after=65536" +
                    (fails_first(c.midway) ? "&fail=1" : ""));
}

// What she (or, for the pause case, the user) does once the download has
// made its ".part" in `dest`.
inline void act_midway(const HeldFolderCase& c, const HeldFolderPlaces& p, const fs::path& dest, const LocalUser& user,
                       const LocalUser& other) {
  const fs::path part = dest / (c.name + ".part");
  switch (c.midway) {
    case Midway::None: break;
    case Midway::SwapFolderForLink:
      ASSERT_TRUE(other.sh("mv " + q(dest) + " " + q(dest.string() + ".old") + " && ln -s " + q(p.hers) + " " + q(dest)));
      break;
    case Midway::FifoAtRecordTemp: ASSERT_TRUE(other.sh("mkfifo -m 666 " + q(part.string() + ".json.tmp"))); break;
    case Midway::FifoAtPart:
      ASSERT_TRUE(other.sh("mv " + q(part) + " " + q(part.string() + ".moved") + " && mkfifo -m 666 " + q(part)));
      break;
    case Midway::SocketAtPart:
      ASSERT_TRUE(other.sh("mv " + q(part) + " " + q(part.string() + ".moved")));
      ASSERT_NO_FATAL_FAILURE(put_her_socket(other, part));
      break;
    case Midway::PauseAndTakeRecordTemp: ASSERT_TRUE(other.sh("touch " + q(part.string() + ".json.tmp"))); break;
    case Midway::PauseAndSwapFolder:
      ASSERT_TRUE(other.sh("mv " + q(dest) + " " + q(dest.string() + ".old") + " && mkdir -m 777 " + q(dest)));
      break;
    case Midway::PauseAndHardLinkPart:
      ASSERT_TRUE(user.sh("rm " + q(part) + " && ln " + q(p.doc) + " " + q(part)));
      break;
    case Midway::SwapFolderForLinkToIt:
      ASSERT_TRUE(other.sh("mv " + q(dest) + " " + q(dest.string() + ".old") + " && ln -s " +
                           q(dest.string() + ".old") + " " + q(dest)));
      break;
    case Midway::PauseAndMoveFolderAway:
      ASSERT_TRUE(other.sh("mv " + q(dest) + " " + q(dest.string() + ".old")));
      break;
    case Midway::PauseOnly: break;
    case Midway::FailThenReplaceFolder: {
      struct stat was {};
      struct stat now {};
      ASSERT_EQ(::stat(dest.c_str(), &was), 0) << "the failed attempt made no folder";
      ASSERT_TRUE(other.sh("rmdir " + q(dest) + " && mkdir -m 777 " + q(dest)));
      ASSERT_EQ(::stat(dest.c_str(), &now), 0);
      // What makes the case: without it, only the owner tells them apart
      // still; with it, the inode number says nothing.
      EXPECT_EQ(now.st_ino, was.st_ino) << "her folder did not get the inode number of the removed one";
      break;
    }
  }
}

// After case `c` ended as `seen`: as the table says, and nothing of hers or
// of the user's private file touched.
inline void expect_held_case(const HeldFolderCase& c, const HeldFolderPlaces& p, const FinishSeen& seen) {
  EXPECT_EQ(read_file(p.doc), kPrivateDoc);
  EXPECT_EQ(std::distance(fs::directory_iterator(p.doc.parent_path()), fs::directory_iterator()), 1)
      << "something landed in the user's private folder";
  EXPECT_TRUE(fs::is_empty(p.hers)) << "something landed in her folder";
  if (c.finishes_as.empty()) {
    EXPECT_FALSE(seen.completed) << seen.path;
    EXPECT_NE(seen.error.find(c.error_has), std::string::npos) << seen.error;
  } else {
    ASSERT_TRUE(seen.completed) << seen.error;
    EXPECT_EQ(seen.path, (p.parent / c.finishes_as).string());
    EXPECT_TRUE(read_file(seen.path) == expected_body(kHeldCaseSize));
    struct stat st {};
    ASSERT_EQ(::stat(seen.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u) << "group or others may write the finished file";
    if (c.umask002) {
      ASSERT_EQ(::stat(fs::path(seen.path).parent_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 022, 0u) << "a folder made is open to others";
    }
  }
  if (c.midway == Midway::PauseAndSwapFolder || c.midway == Midway::FailThenReplaceFolder) {
    EXPECT_TRUE(fs::is_empty(p.parent / c.dest)) << "her folder got files";
  }
  if (c.midway == Midway::PauseAndMoveFolderAway) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.parent / c.dest))) << "a folder was made for a refused resume";
  }
  if (c.midway == Midway::SwapFolderForLink || c.midway == Midway::SwapFolderForLinkToIt ||
      c.midway == Midway::PauseAndSwapFolder || c.midway == Midway::PauseAndMoveFolderAway) {
    // The data stayed in the folder it was downloaded into.
    EXPECT_TRUE(fs::exists(p.parent / (c.dest + ".old") / (c.name + ".part")));
  }
}

// One case through a program: `download` starts it into `dest` and, once
// the ".part" is there, calls `midway` (the program pauses first and
// resumes after it for the pause case).
template <class Download>
void run_held_case(const HeldFolderCase& c, const HeldFolderPlaces& p, const LocalUser& user, const LocalUser& other,
                   Download download) {
  SCOPED_TRACE(c.name);
  if (c.before && c.disk == Disk::Here) {
    ASSERT_NO_FATAL_FAILURE(c.before(p, user, other));
  }
  const fs::path dest = p.parent / c.dest;
  const auto midway = [&] { act_midway(c, p, dest, user, other); };
  const FinishSeen seen = download(c, dest, midway);
  expect_held_case(c, p, seen);
}

// Every case of the table for a program (`service`: one that records the
// item's folder) whose places lie `on_own_disks` or not: the others in
// `here`, each of these on a new file system with places of its own. The
// file systems that cannot be mounted go into `skipped`, with the reason;
// the process must be in its own mount namespace before it started the
// program (own_mount_namespace()). How many cases ran.
template <class Download>
int run_held_cases(bool service, bool on_own_disks, const HeldFolderPlaces& here, const LocalUser& user,
                   const LocalUser& other, Download download, std::vector<std::string>& skipped) {
  int ran = 0;
  for (const auto& c : held_folder_cases()) {
    if ((c.service_only && !service) || (c.disk != Disk::Here) != on_own_disks) continue;
    if (c.disk == Disk::Here) {
      run_held_case(c, here, user, other, download);
      ++ran;
      continue;
    }
    TestMount disk(c.disk, [&](const fs::path& root) {
      const auto made = make_held_folder_places(root, user, other);
      if (c.before) c.before(made, user, other);
    });
    if (!disk.mounted()) {
      skipped.push_back(c.name + ": " + disk.why_not());
      std::cerr << "[ SKIPPED  ] " << skipped.back() << "\n";
      continue;
    }
    run_held_case(c, held_folder_places_at(disk.path()), user, other, download);
    ++ran;
  }
  return ran;
}

// The end of a test of the cases on file systems of their own: skipped,
// with the reasons, when none could be mounted.
inline std::string held_cases_skipped(int ran, const std::vector<std::string>& skipped) {
  if (ran > 0) return {};
  if (skipped.empty()) return "no case of this program needs a file system of its own";
  std::string why;
  for (const auto& s : skipped) why += (why.empty() ? "" : "; ") + s;
  return why;
}

}  // namespace corv::test
