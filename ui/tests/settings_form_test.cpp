/*
 * Follows the settings from the saved record through the editable form to the command that stores
 * them. A form keeps the saved copy, the edited copy and the folder as free text, and the
 * questions of what is unsaved and what to send are answered by comparing and merging those. The
 * outcome tests then apply the user's decision to the App, and the last test holds the rows'
 * ranges against validate_config. Most tests start from one sample record and change a single
 * thing, so a failure points at one field.
 */
#include "state/app.hpp"
#include "corv/config.hpp"
#include "state/settings_form.hpp"
#include "settings/settings_host.hpp"
#include "settings/value_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace corv {
namespace {

// The values have to pass validate_config, since the limit tests change one field and expect the
// verdict to depend on it alone. They must also differ from those in field_edits, or an edit would
// change nothing.
Config sample_config() {
  Config c;
  c.download_dir = "/home/ana/Downloads";
  c.connections_per_download = 12;
  c.max_concurrent_downloads = 3;
  c.max_connections_per_host = 20;
  c.max_retries = 7;
  c.organize = true;
  c.auto_start = false;
  c.speed_limit_kib = 512;
  c.proxy = "socks5://127.0.0.1:1080";
  c.user_agent = "Agente/1";
  c.connect_timeout_secs = 20;
  c.read_timeout_secs = 40;
  c.torrent_enabled = false;
  c.seed_ratio = 1.5;
  c.torrent_port = 6881;
  c.torrent_download_limit_kib = 100;
  c.torrent_upload_limit_kib = 50;
  c.theme = "light";
  c.ui_scale = 1.25f;
  c.setup_done = true;
  c.launch_at_login = true;
  return c;
}

// The change is a function, so the same edit can be applied to the form and to the expected
// record.
struct FieldEdit {
  const char* field;
  std::function<void(Config&)> change;
};

// One change per field of the record, each to a value the sample lacks.
const std::vector<FieldEdit>& field_edits() {
  // Built once and shared, as the list is walked and counted several times.
  static const std::vector<FieldEdit> edits = {
      {"connections_per_download", [](Config& c) { c.connections_per_download = 13; }},
      {"max_concurrent_downloads", [](Config& c) { c.max_concurrent_downloads = 4; }},
      {"max_connections_per_host", [](Config& c) { c.max_connections_per_host = 21; }},
      {"max_retries", [](Config& c) { c.max_retries = 0; }},
      {"organize", [](Config& c) { c.organize = false; }},
      {"auto_start", [](Config& c) { c.auto_start = true; }},
      {"speed_limit_kib", [](Config& c) { c.speed_limit_kib = 0; }},
      {"proxy", [](Config& c) { c.proxy.clear(); }},
      {"user_agent", [](Config& c) { c.user_agent = "Agente/2"; }},
      {"connect_timeout_secs", [](Config& c) { c.connect_timeout_secs = 300; }},
      {"read_timeout_secs", [](Config& c) { c.read_timeout_secs = 1; }},
      {"torrent_enabled", [](Config& c) { c.torrent_enabled = true; }},
      {"seed_ratio", [](Config& c) { c.seed_ratio = 1.6; }},
      {"torrent_port", [](Config& c) { c.torrent_port = 65535; }},
      {"torrent_download_limit_kib", [](Config& c) { c.torrent_download_limit_kib = 10'000'000; }},
      {"torrent_upload_limit_kib", [](Config& c) { c.torrent_upload_limit_kib = 0; }},
      {"theme", [](Config& c) { c.theme = "dark"; }},
      {"ui_scale", [](Config& c) { c.ui_scale = 0.8f; }},
      {"setup_done", [](Config& c) { c.setup_done = false; }},
      {"launch_at_login", [](Config& c) { c.launch_at_login = false; }},
  };
  return edits;
}

TEST(SettingsForm, BuiltFromTheSettingsWithNothingUnsaved) {
  const Config saved = sample_config();
  const SettingsForm form = form_from_config(saved);
  // Both copies start equal, and the folder is also held as text because that is what the user
  // edits.
  EXPECT_EQ(form.saved, saved);
  EXPECT_EQ(form.edited, saved);
  EXPECT_EQ(form.folder_text, "/home/ana/Downloads");
  EXPECT_EQ(form.section, SettingsSection::General);
  EXPECT_FALSE(form.picker.result->get());
  EXPECT_FALSE(form.picker.busy->get());
  EXPECT_FALSE(has_unsaved_changes(form));
  EXPECT_EQ(config_to_save(form), saved);
}

TEST(SettingsForm, EveryFieldRoundTripsAndCountsAsUnsaved) {
  // A new field in the record needs an entry in the list and this number raised by hand; nothing
  // here notices it otherwise.
  ASSERT_EQ(field_edits().size() + 1, 21U);  // plus download_dir, below
  for (const FieldEdit& edit : field_edits()) {
    SettingsForm form = form_from_config(sample_config());
    edit.change(form.edited);
    EXPECT_TRUE(has_unsaved_changes(form)) << edit.field;
    // The expected record is made separately from a fresh sample, so an edit that leaks into
    // another field shows up in the comparison.
    Config want = sample_config();
    edit.change(want);
    EXPECT_EQ(config_to_save(form), want) << edit.field;
    // Changing it back is no change at all.
    form.edited = sample_config();
    EXPECT_FALSE(has_unsaved_changes(form)) << edit.field;
  }
}

// The unsaved check looks at the raw text, while the record to save gets the trimmed one. A
// trailing space therefore counts as a change although the folder sent is the same as before.
TEST(SettingsForm, FolderTextBecomesTheDownloadFolderTrimmed) {
  struct Case {
    const char* text;
    bool unsaved;
    const char* sent;
  };
  const Case cases[] = {
      {"/home/ana/Downloads", false, "/home/ana/Downloads"},
      {"/home/ana/Downloads ", true, "/home/ana/Downloads"},       // untrimmed text counts as a change
      {"  /home/ana/Downloads\t", true, "/home/ana/Downloads"},
      {"\u00A0/srv/baixados\u3000", true, "/srv/baixados"},          // Unicode white space too
      {"/srv/dados", true, "/srv/dados"},
      {"", true, ""},                                               // sent; the service refuses it
      {"relativa/pasta", true, "relativa/pasta"},
  };
  for (const Case& c : cases) {
    SettingsForm form = form_from_config(sample_config());
    form.folder_text = c.text;
    EXPECT_EQ(has_unsaved_changes(form), c.unsaved) << c.text;
    // The folder comes from the text and not from form.edited, which this test never touches.
    Config want = sample_config();
    want.download_dir = c.sent;
    EXPECT_EQ(config_to_save(form), want) << c.text;
  }
}

TEST(SettingsForm, FolderThatIsNotUtf8IsShownWithReplacementCharacters) {
  Config c = sample_config();
  // The byte FF cannot occur in UTF-8. The literal is split because the d that follows is a hex
  // digit and would otherwise be read as part of the escape.
  c.download_dir = "/home/ana/Baixa\xFF" "dos";
  const SettingsForm form = form_from_config(c);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character.
  EXPECT_EQ(form.folder_text, "/home/ana/Baixa\xEF\xBF\xBD" "dos");
  // The shown text is the reference, so the untouched form has no change.
  EXPECT_FALSE(has_unsaved_changes(form));
}

// Doubled and trailing slashes and an inner dot do not matter, but a leading dot, letter case and
// a parent step do: /home/ana/.. is not resolved to /home. The comparison works on the spelling
// alone and needs no such folder on disk.
TEST(SettingsForm, DownloadFolderComparesAsAPath) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/home/ana", "/home/ana", true},   {"/home//ana", "/home/ana", true}, {"/home/ana/", "/home/ana", true},
      {"/home/./ana", "/home/ana", true}, {"./ana", "ana", false},           {"/home/ana", "home/ana", false},
      {"/home/ana", "/home/Ana", false},  {"/home/ana/..", "/home", false},   {"", "", true},
      {"/", "//", true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;

  SettingsForm form = form_from_config(sample_config());
  // The same rule applies to the edited copy, so a different spelling of the saved folder is not
  // reported as a change.
  form.edited.download_dir = "/home/ana//Downloads/";
  EXPECT_FALSE(has_unsaved_changes(form));
  form.edited.download_dir = "/home/ana/Downloads/x";
  EXPECT_TRUE(has_unsaved_changes(form));
}

// Values are compared exactly, without a tolerance: even the next float above 1.25 counts as a
// change.
TEST(SettingsForm, FloatsCompareByValue) {
  struct Case {
    double ratio;
    float scale;
    bool unsaved;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1.5, 1.25f, false},
      {1.5000000001, 1.25f, true},
      {1.5, std::nextafter(1.25f, 2.0f), true},
      {nan, 1.25f, true},  // a NaN is never equal, not even to itself
  };
  for (const Case& c : cases) {
    SettingsForm form = form_from_config(sample_config());
    form.edited.seed_ratio = c.ratio;
    form.edited.ui_scale = c.scale;
    EXPECT_EQ(has_unsaved_changes(form), c.unsaved) << c.ratio << " " << c.scale;
  }
  Config zero = sample_config();
  zero.seed_ratio = 0.0;
  SettingsForm form = form_from_config(zero);
  // Negative zero equals zero by value, though its bits differ, so a comparison of raw bytes would
  // fail here.
  form.edited.seed_ratio = -0.0;
  EXPECT_FALSE(has_unsaved_changes(form));
  Config with_nan = sample_config();
  with_nan.seed_ratio = nan;
  // With a NaN saved, even an untouched form reports changes, because the two copies can never
  // compare equal.
  EXPECT_TRUE(has_unsaved_changes(form_from_config(with_nan)));
}

// The picker leaves its answer in a shared slot, and taking it empties the slot. Without that the
// old answer would overwrite whatever the user typed next, which the second half checks with
// /outra.
TEST(SettingsForm, PickedFolderReplacesTheTextOnce) {
  SettingsForm form = form_from_config(sample_config());
  EXPECT_FALSE(take_picked_folder(form));
  form.picker.result->set("/mnt/disco");
  EXPECT_TRUE(take_picked_folder(form));
  EXPECT_EQ(form.folder_text, "/mnt/disco");
  EXPECT_FALSE(form.picker.result->get());
  form.folder_text = "/outra";
  EXPECT_FALSE(take_picked_folder(form));
  EXPECT_EQ(form.folder_text, "/outra");
}

TEST(SettingsForm, SectionTitles) {
  const char* want[] = {"Geral", "Conexões e velocidade", "Rede e proxy", "Torrent", "Navegador", "Aparência"};
  // Checked first so the loop cannot run past the shorter of the two arrays.
  ASSERT_EQ(std::size(kSettingsSections), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(section_title(kSettingsSections[i]), want[i]);
}

TEST(SettingsOutcome, SaveQueuesSetConfigWithTheCarriedSettings) {
  App app;
  SettingsForm form = form_from_config(sample_config());
  form.edited.max_retries = 2;
  form.folder_text = " /srv/novos ";
  // The App receives a copy, so the local form can still be used below to build the outcome.
  app.settings_form = form;
  std::vector<UiAction> actions;
  int registrations = 0;
  // Stands in for the real registration, so the test only counts the calls and touches no browser.
  const RegisterBrowsersFn count = [&](const RegistrationMessage&) { ++registrations; };

  // Saving queues the record carried by the outcome, with the folder already trimmed, and leaves
  // the form open with its raw text.
  apply_settings_outcome(app, settings_outcome::Save{config_to_save(form)}, actions, count);
  Config want = sample_config();
  want.max_retries = 2;
  want.download_dir = "/srv/novos";
  ASSERT_EQ(actions.size(), 1U);
  EXPECT_EQ(actions[0], UiAction{ui_action::Send{command::SetConfig{want}}});
  // The form stays as it is until the saved settings come back.
  ASSERT_TRUE(app.settings_form);
  EXPECT_EQ(app.settings_form->folder_text, " /srv/novos ");

  // The outcomes run one after another on the same App, so the action count staying at 1 shows
  // that none of the later ones queues anything.
  apply_settings_outcome(app, settings_outcome::None{}, actions, count);
  EXPECT_EQ(actions.size(), 1U);
  EXPECT_TRUE(app.settings_form);

  apply_settings_outcome(app, settings_outcome::RegisterBrowsers{}, actions, count);
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(actions.size(), 1U);

  // Discarding is what drops the form; it sends nothing because the saved settings never changed.
  apply_settings_outcome(app, settings_outcome::Discard{}, actions, count);
  EXPECT_FALSE(app.settings_form);
  EXPECT_EQ(actions.size(), 1U);
}

// The rows' bounds are the service's own rules: each bound passes its
// validation and one step beyond it is refused.
TEST(SettingsLimits, RowBoundsMatchTheServiceRules) {
  // The setter takes 64 bits whatever the field's width, so one loop can drive fields of different
  // types.
  struct Case {
    const char* row;
    std::function<void(Config&, std::uint64_t)> set;
    std::uint32_t min;
    std::uint64_t max;
  };
  const Case cases[] = {
      {"connections_per_download", [](Config& c, std::uint64_t v) { c.connections_per_download = v; }, 1, 32},
      {"max_connections_per_host", [](Config& c, std::uint64_t v) { c.max_connections_per_host = v; }, 1, 64},
      {"max_concurrent_downloads", [](Config& c, std::uint64_t v) { c.max_concurrent_downloads = v; }, 1, 32},
      {"max_retries", [](Config& c, std::uint64_t v) { c.max_retries = static_cast<std::uint32_t>(v); }, 0, 20},
      {"connect_timeout_secs", [](Config& c, std::uint64_t v) { c.connect_timeout_secs = v; }, 1, 300},
      {"read_timeout_secs", [](Config& c, std::uint64_t v) { c.read_timeout_secs = v; }, 1, 300},
  };
  for (const Case& c : cases) {
    for (std::uint64_t v : {std::uint64_t{c.min}, c.max}) {
      Config cfg = sample_config();
      // The value goes through the row's own stepper_copy before validation, so the test covers
      // what the row would hand over and not just the bare number.
      c.set(cfg, stepper_copy(v, c.min, static_cast<std::uint32_t>(c.max)));
      EXPECT_TRUE(validate_config(cfg)) << c.row << " = " << v;
    }
    // One past the top, such as 33 for connections_per_download, is set directly because going
    // through the row could hide it.
    Config above = sample_config();
    c.set(above, c.max + 1);
    EXPECT_FALSE(validate_config(above)) << c.row;
    // A minimum of 0 has no value below it: the subtraction is unsigned and would wrap round to a
    // huge number.
    if (c.min > 0) {
      Config below = sample_config();
      c.set(below, c.min - 1);
      EXPECT_FALSE(validate_config(below)) << c.row;
    }
  }
  // Besides the two ends of the ratio's range, this tries drags that start at an end and push
  // beyond it: 100 moved by 50, and 0 moved by -5. Both must still land on a ratio that validates.
  for (double ratio : {0.0, 100.0, dragged_tenths(100.0, 50.0, 0.0, 100.0), dragged_tenths(0.0, -5.0, 0.0, 100.0)}) {
    Config cfg = sample_config();
    cfg.seed_ratio = ratio;
    EXPECT_TRUE(validate_config(cfg)) << ratio;
  }
  // Fractions outside 0 to 1 stand for a pointer beyond the ends of the slider; the zoom they give
  // must be accepted as well.
  for (double fraction : {-1.0, 0.0, 0.5, 1.0, 2.0}) {
    Config cfg = sample_config();
    cfg.ui_scale = zoom_at(fraction);
    EXPECT_TRUE(validate_config(cfg)) << fraction;
  }
}

}  // namespace
}  // namespace corv
