#pragma once
#include <map>
#include <optional>
#include <string>

namespace corv::clitest {

// Environment changes for a child that talks to servers on 127.0.0.1: no
// proxy of the developer's may get in the way, and no colour codes.
inline std::map<std::string, std::optional<std::string>> proxy_free_env() {
  std::map<std::string, std::optional<std::string>> env;
  for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY", "CORV_LOG"}) {
    env[n] = std::nullopt;
  }
  env["NO_COLOR"] = "1";
  return env;
}

}  // namespace corv::clitest
