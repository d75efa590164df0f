// Every dialog, and the settings page, laid out by the window's own frame
// update with the window's fonts, in the smallest and the usual window at
// the zooms people use: the dialog stays inside the window, its title and
// its buttons stay in view, its body opens at its top and scrolls with a
// visible bar when it is cut, and nothing passes its right edge.
#include "app/fonts.hpp"
#include "app/update_frame.hpp"
#include "support/imgui_headless.hpp"
#include "widgets/theme.hpp"
#include "widgets/ui_probe.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corv {
namespace {

constexpr float kMargin = 8.0f;  // pixels between a dialog and the window's edges

struct Case {
  const char* name;
  const char* salt;  // of the modal frame; null for the settings page
  std::vector<std::string> buttons;
  std::function<void(App&, ClientState&)> open;
  std::function<void(App&, ClientState&)> close;
};

Item sample_item() {
  Item it;
  it.id = 7;
  it.url = "https://downloads.exemplo.com.br/pasta/com/um/caminho/bem/comprido/"
           "arquivo-de-instalacao-da-distribuicao-64-bits.iso";
  it.file_name = "arquivo-de-instalacao-da-distribuicao-64-bits-com-um-nome-bem-comprido.iso";
  it.dest_dir = "/home/usuario/Downloads/Imagens de disco/Distribuições";
  it.status = Status::Downloading;
  it.kind = ItemKind::Torrent;
  it.total = 4'000'000'000;
  it.downloaded = 1'250'000'000;
  it.peers = 42;
  it.uploaded = 300'000'000;
  it.path = it.dest_dir + "/" + *it.file_name;
  it.error = "A conexão foi encerrada pelo servidor antes do fim do arquivo; a próxima tentativa continua de onde "
             "parou.";
  return it;
}

std::vector<Case> cases() {
  return {
      {"add", "add", {"Adicionar 2", "Cancelar"},
       [](App& a, ClientState&) {
         a.add_open = true;
         a.add_text = "https://exemplo.com/a.zip\nhttps://exemplo.com/b.zip";
       },
       [](App& a, ClientState&) { a.add_open = false; }},
      {"first-run", "setup", {"Configurar automaticamente", "Agora não"},
       [](App&, ClientState& s) { s.config->setup_done = false; },
       [](App&, ClientState& s) { s.config->setup_done = true; }},
      {"remove", "confirm", {"Remover", "Cancelar"}, [](App& a, ClientState&) { a.confirm_ids = {7}; },
       [](App& a, ClientState&) { a.confirm_ids.clear(); }},
      {"organize", "organize", {"Organizar agora", "Desfazer a última", "Cancelar"},
       [](App& a, ClientState&) { a.organize_open = true; }, [](App& a, ClientState&) { a.organize_open = false; }},
      {"details", "details", {"Fechar", "Copiar endereço"}, [](App& a, ClientState&) { a.details_id = 7; },
       [](App& a, ClientState&) { a.details_id.reset(); }},
      {"settings", nullptr, {"Salvar alterações", "Descartar"}, [](App& a, ClientState&) { a.page = Page::Settings; },
       [](App& a, ClientState&) { a.page = Page::Downloads; }},
  };
}

ImRect rect_of(const ImGuiWindow* w) { return ImRect(w->Pos, w->Pos + w->Size); }

// The window's frames in a headless context with the window's own fonts.
class DialogFit : public ::testing::Test {
 protected:
  DialogFit() : previous_probe_(ui_probe) { ui_probe = &probe_; }
  ~DialogFit() override {
    ui_probe = previous_probe_;
    light_theme = false;
    zoom_factor = 1.0f;
    set_font_zoom(1.0f);
    // The painters' fonts belong to the context's atlas, gone with it.
    gui_.reset();
    set_fonts(FontSet{});
  }

  void start(ImVec2 window, float zoom) {
    gui_.emplace();
    app_.emplace();
    light_theme = false;
    zoom_factor = zoom;
    apply_theme();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = window;
    install_fonts(*io.Fonts, zoom);
    build_atlas();
    app_->state->with([&](ClientState& s) {
      Config c = default_config();
      c.setup_done = true;
      c.ui_scale = zoom;
      c.download_dir = "/home/usuario/Downloads/uma pasta com um nome bem comprido";
      s.config = c;
      s.items = {sample_item()};
      s.speeds[7] = 2'500'000.0;
      s.connected = true;
    });
  }
  void build_atlas() {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void frame() {
    probe_.clear();
    ImGui::NewFrame();
    update_frame(*app_, nullptr, host_);
    ImGui::Render();
    // Between frames, as the window does: the atlas follows the zoom.
    if (refresh_fonts(*ImGui::GetIO().Fonts)) build_atlas();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  void edit(const std::function<void(App&, ClientState&)>& fn) {
    app_->state->with([&](ClientState& s) { fn(*app_, s); });
  }

  // The dialog's frame, or the central panel that holds the settings page.
  ImGuiWindow* frame_of(const Case& c) {
    return ImGui::FindWindowByName(c.salt ? (std::string("##modal_") + c.salt).c_str() : "##central_panel");
  }
  // The scrolling part of the dialog: the body between title and buttons,
  // or the settings page's scroll area.
  ImGuiWindow* scroll_area_of(const Case& c) {
    ImGuiWindow* root = frame_of(c);
    const std::string_view name = c.salt ? "##dialog_body" : "##settings_scroll";
    for (ImGuiWindow* w : GImGui->Windows) {
      const bool named = std::string_view(w->Name).find(name) != std::string_view::npos;
      if (w->RootWindow == root && w != root && w->Active && named) return w;
    }
    return nullptr;
  }
  // Every window of the dialog that was drawn in the last frame.
  std::vector<ImGuiWindow*> windows_of(const Case& c) {
    std::vector<ImGuiWindow*> out;
    ImGuiWindow* root = frame_of(c);
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->RootWindow == root && w->Active) out.push_back(w);
    return out;
  }

  std::optional<test::HeadlessImGui> gui_;
  std::optional<App> app_;
  FrameHost host_;
  UiProbe probe_;
  UiProbe* previous_probe_;
};

TEST_F(DialogFit, EveryDialogFitsTheWindowAtEverySizeAndZoom) {
  int cut = 0;  // cases whose body had to scroll
  for (const ImVec2 window : {ImVec2(820, 480), ImVec2(1100, 680)}) {
    for (const int percent : {100, 125, 160}) {
      for (const Case& c : cases()) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << window.x << "x" << window.y << ", " << percent
                                        << "%");
        start(window, static_cast<float>(percent) / 100.0f);
        frame();
        // The panels' own controls come first in every frame.
        const std::size_t panel_widgets = probe_.widgets.size();
        edit(c.open);
        frames(4);

        ImGuiWindow* dialog = frame_of(c);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->Active);
        const ImRect box = rect_of(dialog);
        const ImRect inside(ImVec2(kMargin, kMargin), window - ImVec2(kMargin, kMargin));
        const ImRect screen(ImVec2(0, 0), window);
        const ImRect& room = c.salt ? inside : screen;
        EXPECT_TRUE(room.Contains(box)) << "frame " << box.Min.x << "," << box.Min.y << " - " << box.Max.x << ","
                                        << box.Max.y;
        // The settings page keeps 16 points of the panel free at its right.
        const float inner_right = box.Max.x - (c.salt ? dialog->WindowPadding.x : pt(16.0f));
        const ImRect visible(ImMax(box.Min, screen.Min), ImMin(box.Max, screen.Max));

        // The title: the frame itself is not scrolled, and its top, where
        // the title is, is inside the window.
        EXPECT_EQ(dialog->Scroll.y, 0.0f);
        EXPECT_GE(box.Min.y, room.Min.y);

        // The buttons: whole, inside the frame and the window.
        for (const std::string& label : c.buttons) {
          const UiProbe::Widget* b = probe_.find(label);
          ASSERT_NE(b, nullptr) << label;
          EXPECT_TRUE(visible.Contains(ImRect(b->min, b->max)))
              << label << " at " << b->min.x << "," << b->min.y << " - " << b->max.x << "," << b->max.y;
          EXPECT_LE(b->max.x, inner_right + 1.0f) << label;
        }

        // The body: at its top on opening; cut only with a visible bar
        // inside the frame.
        ImGuiWindow* body = scroll_area_of(c);
        EXPECT_NE(body, nullptr) << "no scrolling body";
        if (body == nullptr) continue;
        EXPECT_EQ(body->Scroll.y, 0.0f);
        EXPECT_TRUE(visible.Contains(rect_of(body)));
        if (c.salt && body->ScrollMax.y > 0.0f) {
          ++cut;
          EXPECT_TRUE(body->ScrollbarY);
          EXPECT_TRUE(visible.Contains(ImGui::GetWindowScrollbarRect(body, ImGuiAxis_Y)));
        }

        // Wrapped: no item passes the frame's inner right edge (the
        // body's scroll bar lane alone reaches into the frame's margin).
        for (const ImGuiWindow* w : windows_of(c)) {
          const float lane = w == dialog && c.salt ? ImGui::GetStyle().ScrollbarSize : 0.0f;
          EXPECT_LE(w->DC.CursorMaxPos.x, inner_right + lane + 1.0f) << w->Name;
        }
        for (std::size_t i = c.salt ? panel_widgets : 0; i < probe_.widgets.size(); ++i) {
          const UiProbe::Widget& wdg = probe_.widgets[i];
          if (!c.salt && !box.Contains(wdg.min)) continue;  // the other panels
          EXPECT_LE(wdg.max.x, inner_right + 1.0f) << wdg.label;
        }

        // Scrolled down, closed and opened again: at the top again.
        if (body->ScrollMax.y > 0.0f) {
          ImGui::SetScrollY(body, body->ScrollMax.y);
          frames(2);
          EXPECT_GT(body->Scroll.y, 0.0f);
          edit(c.close);
          frames(2);
          edit(c.open);
          frames(4);
          body = scroll_area_of(c);
          ASSERT_NE(body, nullptr);
          EXPECT_EQ(body->Scroll.y, 0.0f) << "reopened";
          EXPECT_EQ(frame_of(c)->Scroll.y, 0.0f) << "reopened";
        }
      }
    }
  }
  EXPECT_GT(cut, 0) << "no dialog was too tall for its window";
}

}  // namespace
}  // namespace corv
