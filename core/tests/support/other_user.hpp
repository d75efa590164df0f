#pragma once
// A second local account, for the cases where another user of the machine
// is the attacker. Tests run as root in CI: the account is made there once
// with useradd and kept. Where that is impossible other_user() says why, and
// the test skips with that reason.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "test_server.hpp"

namespace corv::test {

struct OtherUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;

  // `argv` wrapped so that it runs as this user, with no supplementary
  // groups and no capabilities.
  std::vector<std::string> run_as(std::vector<std::string> argv) const {
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                    "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }
};

inline std::optional<OtherUser> other_user(std::string& why) {
  static const char* kName = "corv-other";
  auto lookup = [&]() -> std::optional<OtherUser> {
    if (const passwd* pw = ::getpwnam(kName)) return OtherUser{kName, pw->pw_uid, pw->pw_gid};
    return std::nullopt;
  };
  if (auto u = lookup()) return u;
  if (::geteuid() != 0) {
    why = "no second user \"corv-other\" and no root to create one";
    return std::nullopt;
  }
  // Test binaries run side by side: another may be adding the same user
  // (and holding the user database's lock) at this very moment.
  for (int attempt = 0; attempt < 5; ++attempt) {
    run_program({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kName});
    if (auto u = lookup()) return u;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  why = "useradd could not create a second user";
  return std::nullopt;
}

}  // namespace corv::test
