#include "app/update_frame.hpp"

#include "app/autostart.hpp"
#include "app/fonts.hpp"
#include "app/frame_parts.hpp"
#include "dialogs/dialog_layout.hpp"
#include "downloads/central_panel.hpp"
#include "widgets/format.hpp"
#include "text/text_case.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <type_traits>
#include <vector>

extern char** environ;

namespace corv {
namespace {

// The frame's copy of the shared state; the lock is held only to take it.
// The items are shared, not copied: `items` is the list `listed` holds.
struct Snapshot {
  ItemList listed;
  const std::vector<Item>& items = listed.get();
  SpeedMap speeds;
  std::optional<Config> config;
  std::optional<std::string> error, notice, settings_error;
  std::uint64_t generation = 0;
  std::optional<std::string> busy;
  bool connected = false;
  ServiceLink link = ServiceLink::Connecting;
};

Snapshot take_snapshot(SharedClientState& shared) {
  return shared.with([](const ClientState& s) {
    return Snapshot{s.items, s.items.get(), s.speeds, s.config, s.error, s.notice, s.settings_error, s.config_generation, s.busy,
                    s.connected, service_link(s)};
  });
}

// Root windows of the frame by layer. Dear ImGui stacks windows in the order
// they were created or last focused; the panels must stay at the back, every
// scrim above them and every dialog above all scrims, whatever was clicked.
// Among the dialogs, one that opens in this frame goes on top of those
// already open (Delete over the details pane asks its question in front of
// the pane); those keep the order Dear ImGui remembers for them.
struct Layers {
  std::vector<ImGuiWindow*> panels, scrims, modals;
};
Layers frame_layers;

void arrange_layers() {
  ImGuiContext& g = *GImGui;
  auto in = [](const std::vector<ImGuiWindow*>& v, ImGuiWindow* w) {
    return std::find(v.begin(), v.end(), w) != v.end();
  };
  std::vector<ImGuiWindow*> modals;
  for (ImGuiWindow* w : g.Windows)
    if (w->WasActive && in(frame_layers.modals, w)) modals.push_back(w);
  for (ImGuiWindow* w : frame_layers.modals)
    if (!w->WasActive) modals.push_back(w);
  ImVector<ImGuiWindow*> ordered;
  ordered.reserve(g.Windows.Size);
  for (auto* group : {&frame_layers.panels, &frame_layers.scrims, &modals})
    for (ImGuiWindow* w : *group) ordered.push_back(w);
  for (ImGuiWindow* w : g.Windows)
    if (!in(frame_layers.panels, w) && !in(frame_layers.scrims, w) && !in(modals, w))
      ordered.push_back(w);
  if (ordered.Size == g.Windows.Size) g.Windows.swap(ordered);
}

const ImGuiWindowFlags kFixedWindow = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

struct Margins {
  float left, right, top, bottom;
};

// One fixed panel: filled with the page background, no stroke or rounding,
// its contents in an inner area inset by the margins.
void panel(const char* id, ImVec2 pos, ImVec2 size, Margins m, const std::function<void()>& body) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, pick(palette::page_background));
  ImGui::Begin(id, nullptr, kFixedWindow | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  frame_layers.panels.push_back(ImGui::GetCurrentWindow());
  ImGui::SetCursorPos(ImVec2(pt(m.left), pt(m.top)));
  const ImVec2 inner(std::max(1.0f, size.x - pt(m.left + m.right)), std::max(1.0f, size.y - pt(m.top + m.bottom)));
  ImGui::BeginChild("inner", inner, false, ImGuiWindowFlags_NoBackground);
  body();
  ImGui::EndChild();
  ImGui::End();
}

// A soft shadow under a rounded rectangle, built from stacked translucent
// rectangles that grow by the blur radius (Dear ImGui has no blur).
void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset, float blur,
                  std::uint8_t alpha) {
  constexpr int kSteps = 12;
  const float step_alpha = float(alpha) / kSteps;
  for (int i = 0; i < kSteps; ++i) {
    const float grow = blur * 0.5f * float(kSteps - i) / kSteps;
    const auto a = static_cast<std::uint8_t>(std::lround(std::min(255.0f, step_alpha)));
    dl->AddRectFilled(ImVec2(min.x + offset.x - grow, min.y + offset.y - grow),
                      ImVec2(max.x + offset.x + grow, max.y + offset.y + grow), IM_COL32(0, 0, 0, a),
                      rounding + grow);
  }
}

// Characters of the texts that come from outside (item names, folders and
// addresses, typed text) that the font atlas lacks are baked in before the
// next frame.
void note_shown_texts(const App& app, const Snapshot& snap) {
  for (const Item& item : snap.items) {
    note_text(display_name(item));
    note_text(item.url);
    note_text(item.dest_dir);
    if (item.path) note_text(*item.path);
    if (item.error) note_text(*item.error);
  }
  for (const std::optional<std::string>* text : {&snap.error, &snap.notice, &snap.settings_error, &snap.busy})
    if (*text) note_text(**text);
  note_text(app.search);
  note_text(app.add_text);
  note_text(app.add_dest);
  note_text(app.organize_dir);
  if (app.settings_form) note_text(app.settings_form->folder_text);
}

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); }

// Whether a widget holds the keyboard (a text field being edited, a widget
// being pressed): the window-wide shortcuts are off meanwhile.
bool widget_has_keyboard() { return ImGui::IsAnyItemActive() || ImGui::GetIO().WantTextInput; }

void handle_shortcuts(App& app, const Snapshot& snap) {
  if (widget_has_keyboard()) return;
  const ImGuiIO& io = ImGui::GetIO();
  // Paste: Dear ImGui has no paste event outside its text fields, so Ctrl+V
  // over the window reads the clipboard itself.
  if (io.KeyCtrl && key_pressed(ImGuiKey_V)) {
    const char* clip = ImGui::GetClipboardText();
    if (clip && paste_opens_add_dialog(clip)) {
      app.add_text = clip;
      app.add_open = true;
    }
  }
  if (key_pressed(ImGuiKey_Delete) && !app.selection.empty()) {
    std::vector<std::uint64_t> ids;
    for (const Item& item : snap.items)
      if (app.selection.contains(item.id)) ids.push_back(item.id);
    app.confirm_ids = std::move(ids);
    app.delete_partial = false;
  }
  if (io.KeyCtrl && key_pressed(ImGuiKey_A)) select_matching(app, snap.items);
}

void sync_settings(App& app, const Snapshot& snap, const FrameHost& host) {
  if (!snap.config) return;
  const Config& config = *snap.config;
  const bool want_light = config.theme == "light";
  bool restyle = false;
  if (want_light != light_theme) {
    light_theme = want_light;
    restyle = true;
  }
  if (!app.last_launch_at_login || *app.last_launch_at_login != config.launch_at_login) {
    app.last_launch_at_login = config.launch_at_login;
    if (host.sync_autostart) host.sync_autostart(config.launch_at_login);
  }
  if (std::fabs(config.ui_scale - app.zoom) > FLT_EPSILON) {
    app.zoom = config.ui_scale;
    // Dear ImGui has no zoom of its own: the factor scales the style's sizes
    // (through apply_theme) and every size the painters give in points; the
    // fonts are baked again at the zoomed size before the next frame.
    zoom_factor = config.ui_scale;
    set_font_zoom(config.ui_scale);
    restyle = true;
  }
  if (restyle) apply_theme();
}

}  // namespace

void carry_out(App& app, ActionList& actions, const FrameHost& host) {
  for (UiAction& action : actions) {
    std::visit(
        [&](auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, ui_action::Send>) {
            app.commands.send(std::move(a.command));
          } else if constexpr (std::is_same_v<A, ui_action::OpenFolder>) {
            if (host.open_folder) host.open_folder(a.path);
          } else if constexpr (std::is_same_v<A, ui_action::RemoveRow>) {
            if (!app.selection.contains(a.id)) app.selection = {a.id};
            app.confirm_ids.assign(app.selection.begin(), app.selection.end());
            app.delete_partial = false;
          } else if constexpr (std::is_same_v<A, ui_action::ShowDetails>) {
            app.details_id = a.id;
          } else if constexpr (std::is_same_v<A, ui_action::CopyText>) {
            ImGui::SetClipboardText(a.text.c_str());
          } else if constexpr (std::is_same_v<A, ui_action::DismissError>) {
            app.state->dismiss_error();
          } else if constexpr (std::is_same_v<A, ui_action::DismissNotice>) {
            app.state->dismiss_notice();
          }
        },
        action);
  }
  actions.clear();
}

namespace {

std::mutex children_mu;
std::vector<pid_t> children;  // xdg-open processes not yet reaped

}  // namespace

bool paste_opens_add_dialog(std::string_view pasted) {
  const std::string_view t = trim_white_space(pasted);
  return t.starts_with("http") || t.starts_with("magnet:");
}

void open_with_xdg_open(const std::string& path) {
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return;
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The path is one argument: no shell ever sees it.
  std::string program = "xdg-open";
  std::vector<char*> argv{program.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    std::lock_guard lock(children_mu);
    children.push_back(pid);
  }
  posix_spawn_file_actions_destroy(&fa);
}

void reap_children() {
  // Only our own children are waited for: other threads (folder pickers,
  // the browser registration) wait for theirs.
  std::lock_guard lock(children_mu);
  std::erase_if(children, [](pid_t pid) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno != EINTR);
  });
}

FrameHost default_frame_host(std::function<void()> minimize) {
  return FrameHost{std::move(minimize), open_with_xdg_open, sync_autostart};
}

bool show_modal(std::string_view salt, float width, const std::function<void(float width, bool& close)>& body) {
  bool close = false;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const std::string scrim_id = "##scrim_" + std::string(salt);
  const std::string modal_id = "##modal_" + std::string(salt);
  const float radius = pt(20.0f);

  // Scrim: dims everything under it and catches clicks outside the dialog.
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin(scrim_id.c_str(), nullptr,
               kFixedWindow | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(3);
  frame_layers.scrims.push_back(ImGui::GetCurrentWindow());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), IM_COL32(0, 0, 0, 0x99));
  // The dialog's shadow, at the size the dialog had in the last frame.
  if (ImGuiWindow* modal = ImGui::FindWindowByName(modal_id.c_str()); modal && modal->WasActive) {
    const ImVec2 c = vp->GetCenter();
    const ImVec2 half(modal->Size.x / 2, modal->Size.y / 2);
    paint_shadow(dl, ImVec2(c.x - half.x, c.y - half.y), ImVec2(c.x + half.x, c.y + half.y), radius,
                 ImVec2(0, pt(16.0f)), pt(48.0f), light_theme ? 0x26 : 0x80);
  }
  ImGui::SetCursorPos(ImVec2(0, 0));
  if (ImGui::InvisibleButton("scrim", ImVec2(std::max(1.0f, vp->Size.x), std::max(1.0f, vp->Size.y))))
    close = true;
  ImGui::End();

  // The dialog frame, centred, sized by its body at its width, narrowed
  // and cut to what the window holds.
  const float padding = pt(24.0f);
  const float fitted = dialog_width_for(width, vp->Size.x, padding);
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowContentSize(ImVec2(pt(fitted), 0.0f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), max_frame_size(vp->Size));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, radius);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, pick(palette::surface));
  ImGui::PushStyleColor(ImGuiCol_Border, pick(palette::strong_border));
  ImGui::Begin(modal_id.c_str(), nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  frame_layers.modals.push_back(ImGui::GetCurrentWindow());
  body(fitted, close);
  ImGui::End();
  return close;
}

void update_frame(App& app, ImGuiContext* ctx, const FrameHost& host) {
  if (ctx) ImGui::SetCurrentContext(ctx);
  frame_layers = {};
  reap_children();

  // 1. Snapshot.
  const Snapshot snap = take_snapshot(*app.state);

  // 2. Settings sync.
  sync_settings(app, snap, host);
  note_shown_texts(app, snap);

  // 3. Settings form follows every new generation of the saved settings.
  if (snap.generation != app.last_generation) {
    app.last_generation = snap.generation;
    if (snap.config) app.settings_form = form_from_config(clone_config(*snap.config));
  }

  // 4. Start minimised.
  if (app.start_minimized) {
    app.start_minimized = false;
    if (host.minimize) host.minimize();
  }

  // 5, 6. Shortcuts.
  ActionList actions;
  handle_shortcuts(app, snap);

  // 7. Totals.
  double total_speed = 0.0;
  std::size_t downloading_count = 0;
  for (const Item& item : snap.items) {
    if (item.status != Status::Downloading) continue;
    ++downloading_count;
    if (auto it = snap.speeds.find(item.id); it != snap.speeds.end()) total_speed += it->second;
  }

  // 8. Panels: top and bottom across the window, the sidebar between them,
  // the central panel in what is left.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 origin = vp->Pos;
  const float w = vp->Size.x, h = vp->Size.y;
  // Whole pixels: Dear ImGui floors window positions and sizes, and panels
  // at fractional edges (zoom 160 %) would leave the last row and column
  // of the window unpainted.
  const float top_h = std::round(pt(56.0f)), bottom_h = std::round(pt(32.0f)), left_w = std::round(pt(216.0f));
  const float middle_h = std::max(0.0f, h - top_h - bottom_h);
  panel("##top_panel", origin, ImVec2(w, top_h), {16, 16, 10, 10}, [&] { top_bar(app.search); });
  panel("##bottom_panel", ImVec2(origin.x, origin.y + h - bottom_h), ImVec2(w, bottom_h), {16, 16, 0, 0}, [&] {
    status_bar(StatusBarInputs{downloading_count, &snap.items, total_speed, snap.connected, &snap.busy, &snap.notice,
                               &actions, &snap.error});
  });
  panel("##left_panel", ImVec2(origin.x, origin.y + top_h), ImVec2(left_w, middle_h), {16, 8, 4, 4},
        [&] { sidebar_panel(app, snap.items); });
  panel("##central_panel", ImVec2(origin.x + left_w, origin.y + top_h), ImVec2(std::max(0.0f, w - left_w), middle_h),
        {8, 16, 4, 4},
        [&] { central_panel(app, snap.link, snap.listed, snap.speeds, actions, snap.config, snap.settings_error); });

  // 9. Dialogs; Escape closes every one that is open, except the first-run one.
  const bool escape = key_pressed(ImGuiKey_Escape);
  if (snap.config && !snap.config->setup_done) {
    show_modal("setup", 500.0f, [&](float width, bool&) {
      setup_dialog(width, app.setup_measure, app.setup_organize, snap.busy.has_value(), actions, snap.config);
    });
  }
  if (app.organize_open) {
    if (auto picked = app.organize_picker.result->take()) app.organize_dir = *picked;
    const std::string saved_dir = snap.config ? snap.config->download_dir : std::string();
    if (trim_white_space(app.organize_dir).empty()) app.organize_dir = saved_dir;
    const bool close = show_modal("organize", 520.0f, [&](float width, bool& close) {
      organize_dialog(width, app.organize_dir, app.organize_picker, saved_dir, snap.busy.has_value(), actions, close);
    });
    if (close || escape) app.organize_open = false;
  }
  if (app.add_open) {
    if (auto picked = app.add_picker.result->take()) app.add_dest = *picked;
    const bool close = show_modal("add", 520.0f, [&](float width, bool& close) {
      add_dialog(width, app.add_text, app.add_dest, app.add_start_now, app.add_picker, actions, close);
    });
    if (close || escape) app.add_open = false;
  }
  if (!app.confirm_ids.empty()) {
    std::vector<const Item*> matched;
    bool any_unfinished = false;
    for (const Item& item : snap.items)
      if (std::find(app.confirm_ids.begin(), app.confirm_ids.end(), item.id) != app.confirm_ids.end()) {
        matched.push_back(&item);
        any_unfinished = any_unfinished || item.status != Status::Completed;
      }
    if (matched.empty()) {
      app.confirm_ids.clear();
    } else {
      const bool close = show_modal("confirm", 400.0f, [&](float width, bool& close) {
        remove_dialog(width, matched, any_unfinished, app.selection, app.delete_partial, actions, close);
      });
      if (close || escape) app.confirm_ids.clear();
    }
  }
  if (app.details_id) {
    const auto it = std::find_if(snap.items.begin(), snap.items.end(),
                                 [&](const Item& item) { return item.id == *app.details_id; });
    if (it == snap.items.end()) {
      app.details_id.reset();
    } else {
      const auto speed = snap.speeds.find(it->id);
      const double item_speed = speed == snap.speeds.end() ? 0.0 : speed->second;
      const bool close = show_modal("details", 520.0f, [&](float width, bool& close) {
        const PaneBody scrolling = [width](float footer_px, const std::function<void()>& body) {
          dialog_body(width, footer_px, body);
        };
        details_pane(width, *it, item_speed, actions, close, scrolling);
      });
      if (close || escape) app.details_id.reset();
    }
  }
  arrange_layers();

  // 10. Dispatch.
  carry_out(app, actions, host);
}

}  // namespace corv
