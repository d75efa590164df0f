// The one rule for folders the programs rely on, judged for a real second
// user of the machine ("me") over real folders: who owns each folder from
// "/" down, its mode, who else is in its group, the links on the way.
#include "corv/folder_trust.hpp"
#include "local_user.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace corv {
namespace {

namespace fs = std::filesystem;
using test::LocalUser;
using test::TempDir;
using Why = FolderRefusal::Why;

// The users of every case: `me`, whose folders are judged, and `other`,
// with a private group each (as useradd --user-group makes them).
struct Users {
  LocalUser me;
  LocalUser other;
};

// Shared by the FolderRule cases and null outside that suite's run. Cases must leave the users'
// groups alone, since later ones rely on `me` having a private group.
Users* users = nullptr;

// Builds a case's tree below the base. Paths must be relative, because joining an absolute one
// would drop the base. A failed ASSERT leaves only the helper it is in, so the test body checks
// for fatal failures afterwards.
struct Layout {
  const Users& u;
  const fs::path& base;  // root's, 0755

  // A folder with its owner ("me", "other" or "root"), group and mode.
  void folder(const fs::path& rel, uid_t owner, gid_t group, mode_t mode) const {
    const fs::path p = base / rel;
    // Missing parents are created too, but they stay with the running user and its default mode. A
    // case that cares about a parent has to build it before the child.
    fs::create_directories(p);
    ASSERT_EQ(::chown(p.c_str(), owner, group), 0) << p;
    // Set explicitly because the mode at creation is cut by the umask; this also puts the setgid
    // and sticky bits in place.
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  }
  void mine(const fs::path& rel, mode_t mode) const { folder(rel, u.me.uid(), u.me.gid(), mode); }
  void link(const fs::path& rel, const fs::path& target, uid_t owner) const {
    const fs::path p = base / rel;
    // The target is stored as written, and a relative one is resolved from the folder holding the
    // link: "../theirs/d" in mine/l leads to theirs/d below the base.
    fs::create_symlink(target, p);
    // lchown changes the link itself where chown would follow it to the target. A group of -1
    // leaves the group as it is.
    ASSERT_EQ(::lchown(p.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }
  // An access control list giving `user` read, write and search, its mask
  // showing in the group bits as chmod would set them.
  void acl_for_user(const fs::path& rel, uid_t user) const {
    const fs::path p = base / rel;
    std::vector<std::uint8_t> acl;
    // Writes the lowest byte first, so 2 becomes 02 00 00 00.
    const auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) acl.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Eight bytes per entry: tag and permissions in two bytes each, then the id in four. With the
    // four bytes in front, the five entries make 44 bytes.
    const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
      acl.push_back(static_cast<std::uint8_t>(tag));
      acl.push_back(static_cast<std::uint8_t>(tag >> 8));
      acl.push_back(static_cast<std::uint8_t>(perm));
      acl.push_back(static_cast<std::uint8_t>(perm >> 8));
      u32(id);
    };
    u32(2);
    // Linux refuses a list whose entries are out of this order, or one that names a user but has
    // no mask. The mask caps the named user, here 7 & 7 = 7. On a 0755 folder the mode then reads
    // 0775, although the owning group still has only 5.
    entry(0x01, 7, 0xffffffff);  // owner
    entry(0x02, 7, user);        // the named user
    entry(0x04, 5, 0xffffffff);  // owning group
    entry(0x10, 7, 0xffffffff);  // mask
    entry(0x20, 5, 0xffffffff);  // others
    ASSERT_EQ(::setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
        << "access control lists on " << p;
  }
};

// The refusal a case expects. at_end is true when the refused place is the last step of the path
// asked for, and false when it was met on the way there or behind a link.
struct Expect {
  Why why;
  const char* place;  // relative to the base
  bool at_end;
};

// One setup and its verdict: without a value in `refused`, the folder must open.
struct RuleCase {
  const char* name;
  std::function<void(const Layout&)> build;
  const char* folder;  // judged, relative to the base
  FolderUse use;
  std::optional<Expect> refused;
};

// Found by GoogleTest through the argument's type; failure output then shows the case's name
// instead of a dump of the object's bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class FolderRule : public ::testing::TestWithParam<RuleCase> {
 protected:
  // Runs once before the first case, so the whole table shares one pair of users.
  static void SetUpTestSuite() { users = new Users(); }
  static void TearDownTestSuite() {
    delete users;
    users = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no case works with a user that
    // isn't available.
    if (!users->me.available()) GTEST_SKIP() << users->me.why_not();
    if (!users->other.available()) GTEST_SKIP() << users->other.why_not();
    // The way is judged from "/" down, which includes this folder. A fixed 0755 keeps it from
    // causing a refusal of its own.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  }
  TempDir tmp;
};

TEST_P(FolderRule, JudgesTheWholeWay) {
  const auto& c = GetParam();
  const fs::path base = tmp / "base";
  fs::create_directories(base);
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  c.build(Layout{*users, base});
  // An ASSERT that failed while building returned only from its helper. Without this stop, a
  // half-built tree would be judged.
  if (HasFatalFailure()) return;

  // The user to judge for is passed as an id; the process itself does not switch to that user.
  auto opened = open_trusted_folder(base / c.folder, c.use, users->me.uid());
  if (!c.refused) {
    EXPECT_TRUE(opened.ok()) << folder_refusal_reason(opened.error());
    return;
  }
  // Must be fatal, as the lines below read an error that exists only after a refusal.
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().why, c.refused->why) << folder_refusal_reason(opened.error());
  // Compared as text, so the place must come back as a plain path: a refusal reached through
  // mine/l has to read base/theirs, without the link or its "..".
  EXPECT_EQ(opened.error().place, (base / c.refused->place).string());
  EXPECT_EQ(opened.error().at_end, c.refused->at_end);
}

// How strict the judgement is, as the table shows: Own refuses a sticky 01777 folder at the end of
// the path and Shared accepts it. Reached accepts folders that other users own or may write to,
// but is stricter about where a link stands.
const auto kOwn = FolderUse::Own;
const auto kShared = FolderUse::Shared;
const auto kReached = FolderUse::Reached;

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Setups, FolderRule,
    ::testing::Values(
        // Ordinary folders of one's own.
        RuleCase{"Own0755", [](const Layout& s) { s.mine("d", 0755); }, "d", kOwn, std::nullopt},
        RuleCase{"Own0700", [](const Layout& s) { s.mine("d", 0700); }, "d", kOwn, std::nullopt},
        // umask 002 with a private group: 0775 and 2775 folders are the
        // user's alone.
        RuleCase{"PrivateGroup0775", [](const Layout& s) { s.mine("d", 0775); }, "d", kOwn, std::nullopt},
        RuleCase{"PrivateGroup2775", [](const Layout& s) { s.mine("d", 02775); }, "d", kShared, std::nullopt},
        RuleCase{"PrivateGroupAbove",
                 [](const Layout& s) {
                   s.mine("home", 0775);
                   s.mine("home/Torrents", 0775);
                 },
                 "home/Torrents", kShared, std::nullopt},
        // A group with someone else in it.
        RuleCase{"GroupWithAnotherMember",
                 [](const Layout& s) { s.folder("d", s.u.me.uid(), s.u.other.gid(), 0775); }, "d", kShared,
                 Expect{Why::OthersMayWrite, "d", true}},
        RuleCase{"GroupWithAnotherMemberAbove",
                 [](const Layout& s) {
                   // `up` is closed to everybody else, but `other` is in its group and could
                   // rename `d` away, so the 0700 below does not help.
                   s.folder("up", s.u.me.uid(), s.u.other.gid(), 0770);
                   s.mine("up/d", 0700);
                 },
                 "up/d", kOwn, Expect{Why::OthersMayWrite, "up", false}},
        // Others.
        RuleCase{"Open0777", [](const Layout& s) { s.mine("d", 0777); }, "d", kShared,
                 Expect{Why::OthersMayWrite, "d", true}},
        RuleCase{"StickyForSharedUse", [](const Layout& s) { s.mine("d", 01777); }, "d", kShared, std::nullopt},
        RuleCase{"StickyForOwnNames", [](const Layout& s) { s.mine("d", 01777); }, "d", kOwn,
                 Expect{Why::OthersMayWrite, "d", true}},
        RuleCase{"RootsStickyAbove",
                 [](const Layout& s) {
                   // In a sticky folder only an entry's owner, the folder's owner or root may
                   // rename or remove it, so `other` can't replace `d`.
                   s.folder("tmp", 0, 0, 01777);
                   s.mine("tmp/d", 0700);
                 },
                 "tmp/d", kOwn, std::nullopt},
        RuleCase{"AnotherUsersFolder", [](const Layout& s) { s.folder("d", s.u.other.uid(), s.u.other.gid(), 0755); },
                 "d", kShared, Expect{Why::OtherOwner, "d", true}},
        RuleCase{"AnotherUsersOpenFolderAbove",
                 [](const Layout& s) {
                   s.folder("share", s.u.other.uid(), s.u.other.gid(), 0777);
                   s.mine("share/corvane", 0700);
                 },
                 "share/corvane", kOwn, Expect{Why::OtherOwner, "share", false}},
        RuleCase{"AclForAnotherUser",
                 [](const Layout& s) {
                   s.mine("d", 0755);
                   // Has to follow mine(): a chmod on a folder that has a list rewrites the mask,
                   // and 0755 would cut the named user's write permission.
                   s.acl_for_user("d", s.u.other.uid());
                 },
                 "d", kShared, Expect{Why::OthersMayWrite, "d", true}},
        RuleCase{"AclForOneself",
                 [](const Layout& s) {
                   s.mine("d", 0755);
                   // The same list and the same 0775 mode as in the case before, with only the
                   // named user changed. The verdicts differ, so the mode bits alone can't decide.
                   s.acl_for_user("d", s.u.me.uid());
                 },
                 "d", kOwn, std::nullopt},
        // Links, followed one step at a time.
        RuleCase{"OwnLinkToOwnFolder",
                 [](const Layout& s) {
                   s.mine("real", 0755);
                   s.link("l", "real", s.u.me.uid());
                 },
                 "l", kOwn, std::nullopt},
        RuleCase{"LinkOfAnotherUser",
                 [](const Layout& s) {
                   // The target would pass on its own; only the link's owner is wrong, so the
                   // refusal names the link and not the folder behind it.
                   s.mine("real", 0755);
                   s.link("l", "real", s.u.other.uid());
                 },
                 "l", kShared, Expect{Why::LinkOfAnotherUser, "l", true}},
        RuleCase{"OwnLinkIntoAnotherUsersFolder",
                 [](const Layout& s) {
                   // The link is fine here, but the way to its target is judged as well and stops
                   // at `theirs` before reaching `d`.
                   s.folder("theirs", s.u.other.uid(), s.u.other.gid(), 0777);
                   s.mine("theirs/d", 0755);
                   s.link("l", "theirs/d", s.u.me.uid());
                 },
                 "l", kShared, Expect{Why::OtherOwner, "theirs", false}},
        RuleCase{"LinkOnTheWay",
                 [](const Layout& s) {
                   s.mine("real", 0755);
                   s.mine("real/d", 0700);
                   s.link("l", "real", s.u.other.uid());
                 },
                 "l/d", kOwn, Expect{Why::LinkOfAnotherUser, "l", false}},
        RuleCase{"DotDotAfterALink",
                 [](const Layout& s) {
                   s.folder("theirs", s.u.other.uid(), s.u.other.gid(), 0755);
                   s.mine("theirs/d", 0755);
                   s.mine("mine", 0755);
                   // Shortened as text, mine/l/.. would be `mine`, which is acceptable. Followed
                   // step by step it passes through `theirs`, and that is where it must be
                   // refused.
                   s.link("mine/l", "../theirs/d", s.u.me.uid());
                 },
                 "mine/l/..", kShared, Expect{Why::OtherOwner, "theirs", false}},
        // A download's destination: folders are taken as they are, a link of
        // ours only where nobody else can have put it.
        RuleCase{"DestinationInAGroupFolder",
                 [](const Layout& s) {
                   s.folder("team", s.u.me.uid(), s.u.other.gid(), 02775);
                   s.folder("team/hers", s.u.other.uid(), s.u.other.gid(), 0777);
                 },
                 "team/hers", kReached, std::nullopt},
        RuleCase{"OwnLinkInAPrivateFolder",
                 [](const Layout& s) {
                   s.mine("home", 0755);
                   s.mine("disk", 0755);
                   s.link("home/Downloads", "../disk", s.u.me.uid());
                 },
                 "home/Downloads", kReached, std::nullopt},
        RuleCase{"OwnLinkBelowAStickyFolder",
                 [](const Layout& s) {
                   s.folder("tmp", 0, 0, 01777);
                   // Unlike a link directly in the sticky folder, this one stands in a 0700 folder
                   // that nobody else can write to or rename, so it is followed.
                   s.mine("tmp/d", 0700);
                   s.mine("real", 0755);
                   s.link("tmp/d/l", "../../real", s.u.me.uid());
                 },
                 "tmp/d/l", kReached, std::nullopt},
        RuleCase{"OwnLinkInAGroupFolder",
                 [](const Layout& s) {
                   s.folder("team", s.u.me.uid(), s.u.other.gid(), 02775);
                   s.mine("real", 0700);
                   s.link("team/inbox", "../real", s.u.me.uid());
                 },
                 "team/inbox", kReached, Expect{Why::LinkInOpenFolder, "team/inbox", true}},
        RuleCase{"RootsLinkInAGroupFolder",
                 [](const Layout& s) {
                   s.folder("team", s.u.me.uid(), s.u.other.gid(), 02775);
                   s.mine("real", 0700);
                   // A link owned by root gets no exception. `sub` does not exist, yet the answer
                   // is not Missing: the walk stops at the link, before its last step.
                   s.link("team/inbox", "../real", 0);
                 },
                 "team/inbox/sub", kReached, Expect{Why::LinkInOpenFolder, "team/inbox", false}},
        // Her folder with a link of ours in it could have been moved there.
        RuleCase{"OwnLinkInAPrivateFolderOfAGroupFolder",
                 [](const Layout& s) {
                   s.folder("team", s.u.me.uid(), s.u.other.gid(), 02775);
                   s.mine("team/inbox", 0755);
                   s.mine("real", 0700);
                   s.link("team/inbox/l", "../../real", s.u.me.uid());
                 },
                 "team/inbox/l", kReached, Expect{Why::LinkInOpenFolder, "team/inbox/l", true}},
        // Sticky keeps her from renaming our entries, not from moving one of
        // ours in from elsewhere.
        RuleCase{"OwnLinkInAStickyFolder",
                 [](const Layout& s) {
                   s.folder("tmp", 0, 0, 01777);
                   s.mine("real", 0700);
                   s.link("tmp/l", "../real", s.u.me.uid());
                 },
                 "tmp/l", kReached, Expect{Why::LinkInOpenFolder, "tmp/l", true}},
        // Not there, or not a folder.
        RuleCase{"Missing", [](const Layout& s) { s.mine("d", 0755); }, "d/gone", kOwn,
                 Expect{Why::Missing, "d/gone", true}},
        RuleCase{"MissingBelowAnOpenFolder", [](const Layout& s) { s.mine("d", 0777); }, "d/gone", kOwn,
                 Expect{Why::OthersMayWrite, "d", false}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// A group that lists someone else as a member counts as shared even when
// nobody has it as primary group.
TEST(FolderRuleGroups, MemberListOfTheGroupCounts) {
  // Separate users, because this test changes the group of `me`, which would spoil the
  // private-group cases if they shared it.
  LocalUser me;
  LocalUser other;
  if (!me.available() || !other.available()) GTEST_SKIP() << me.why_not() << other.why_not();
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const fs::path d = tmp / "d";
  fs::create_directories(d);
  ASSERT_EQ(::chown(d.c_str(), me.uid(), me.gid()), 0);
  ASSERT_EQ(::chmod(d.c_str(), 0770), 0);
  // The starting point: 0770 passes while the group is private, so the later refusal can come only
  // from the new member.
  EXPECT_TRUE(open_trusted_folder(d, FolderUse::Own, me.uid()).ok());

  // Adds `other` to the member list of the group named after `me`, leaving the primary group of
  // `other` unchanged. Neither the folder nor its mode is touched.
  ASSERT_TRUE(test::run_silently({"gpasswd", "-a", other.name(), me.name()}));
  // Asked again for the same folder and user, so an answer remembered from before the change would
  // fail here.
  auto opened = open_trusted_folder(d, FolderUse::Own, me.uid());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().why, Why::OthersMayWrite);
  // The complete message, with the mode written in octal and no leading zero.
  EXPECT_EQ(folder_refusal_reason(opened.error()), "outros usuários podem escrever nela (modo 770).");
}

}  // namespace
}  // namespace corv
