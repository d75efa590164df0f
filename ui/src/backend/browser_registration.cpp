#include "backend/browser_registration.hpp"

#include "corv/os_error.hpp"
#include "corv/utf8_lossy.hpp"
#include "picker/child_process.hpp"
#include "picker/current_executable.hpp"
#include "text/text_case.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

namespace corv {
namespace {

constexpr const char* kHostMissing = "O programa corv-native-host não foi encontrado ao lado do app.";

std::string failed(std::string_view reason) { return fmt::format("Não foi possível registrar: {}", reason); }

// Lines as the user would count them: every line feed ends one, and text
// after the last line feed is one more.
std::size_t count_lines(std::string_view text) {
  auto n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

}  // namespace

std::string registration_result(const std::optional<std::string>& executable) {
  namespace fs = std::filesystem;
  if (!executable) return kHostMissing;
  fs::path exe(*executable);
  if (!exe.has_parent_path()) return kHostMissing;
  // The host is taken only from beside the program, never from PATH: a
  // same-named program elsewhere is not ours.
  const std::string host = (exe.parent_path() / "corv-native-host").string();
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return kHostMissing;

  auto run = run_child(ChildRun{host, {"--install"}, /*search_path=*/false, /*capture_stderr=*/true});
  if (!run) return failed(os_error_text(run.error()));
  if (!run->success) {
    const std::string reason = utf8_lossy(run->err);
    return failed(trim_white_space(reason));
  }
  return fmt::format("Pronto. Integração registrada em {} navegador(es). Reinicie o navegador se ele estava aberto.",
                     count_lines(utf8_lossy(run->out)));
}

void register_browsers(const RegistrationMessage& message, bool report) {
  std::string text = registration_result(current_executable());
  if (report) message->set(std::move(text));
}

void spawn_registration(const RegistrationMessage& message, bool report) {
  try {
    std::thread([message, report] { register_browsers(message, report); }).detach();
  } catch (const std::system_error& e) {
    if (report) message->set(failed(os_error_text(e.code().value())));
  }
}

}  // namespace corv
