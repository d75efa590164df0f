/*
 * Moves settings between a Config and the form that edits it. The form keeps the saved copy, the
 * edited copy and the folder as separate text; form_from_config fills all three from one Config.
 * Typing or picking a folder changes only that text, which config_to_save merges into the result.
 */
#include "state/settings_form.hpp"

#include "corv/utf8_lossy.hpp"
#include "text/text_case.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace corv {
namespace {

// The components of a path: a root marker for an absolute path, then each
// name; empty and "." names are dropped except a leading "." of a relative
// path, which keeps "./a" apart from "a".
std::vector<std::string_view> components(std::string_view path) {
  // "/a//b/./" gives "/", "a", "b", while ".." stays as a name. The views point into `path` and
  // must not outlive it.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(pos, end - pos);
    if (!name.empty() && (name != "." || out.empty())) out.push_back(name);
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string_view section_title(SettingsSection section) {
  switch (section) {
    case SettingsSection::General:
      return "Geral";
    case SettingsSection::Connections:
      return "Conexões e velocidade";
    case SettingsSection::Network:
      return "Rede e proxy";
    case SettingsSection::Torrent:
      return "Torrent";
    case SettingsSection::Browser:
      return "Navegador";
    case SettingsSection::Appearance:
      return "Aparência";
  }
  return "Geral";
}

std::string folder_display_text(std::string_view download_dir) { return utf8_lossy(download_dir); }

SettingsForm form_from_config(Config config) {
  SettingsForm form;
  form.saved = clone_config(config);
  form.folder_text = folder_display_text(config.download_dir);
  // Moved last, because the two lines above still read `config`.
  form.edited = std::move(config);
  return form;
}

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool same_settings(const Config& a, const Config& b) {
  if (!same_path(a.download_dir, b.download_dir)) return false;
  // Every other field through the record's own member-wise comparison.
  Config x = a;
  // Copies, so blanking the folders leaves the caller's records intact; otherwise "/a" and "/a/"
  // would differ in the final comparison.
  Config y = b;
  x.download_dir.clear();
  y.download_dir.clear();
  return x == y;
}

bool has_unsaved_changes(const SettingsForm& form) {
  // The folder text is compared exactly, so typing "/a/" over "/a" counts as a change. Both sides
  // use the display form, so a folder that is not valid UTF-8 does not look edited at once.
  return !same_settings(form.edited, form.saved) || form.folder_text != folder_display_text(form.saved.download_dir);
}

Config config_to_save(const SettingsForm& form) {
  Config out = clone_config(form.edited);
  out.download_dir = std::string(trim_white_space(form.folder_text));
  return out;
}

bool take_picked_folder(SettingsForm& form) {
  // With no result waiting, the typed text stays untouched.
  std::optional<std::string> picked = form.picker.result->take();
  if (!picked) return false;
  form.folder_text = std::move(*picked);
  return true;
}

}  // namespace corv
