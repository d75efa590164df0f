#pragma once

// A Dear ImGui context without window or GPU: frames are simulated with a
// fixed time step and a scripted pointer, and each frame's draw lists are
// kept for inspection.

#include <imgui.h>

#include <cfloat>
#include <functional>
#include <string_view>

namespace corv::test {

class HeadlessImGui {
 public:
  static constexpr float kStep = 0.01f;

  HeadlessImGui() {
    IMGUI_CHECKVERSION();
    previous_ = ImGui::GetCurrentContext();
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = kStep;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Key codes are our own indices into io.KeysDown.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  }

  ~HeadlessImGui() {
    ImGui::DestroyContext(ctx_);
    ImGui::SetCurrentContext(previous_);
  }

  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // One frame with `body` inside a borderless window filling the display.
  // The window's draw list is left for inspection until the next frame.
  void frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("headless", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
  }

  // Runs `count` identical frames.
  void frames(int count, const std::function<void()>& body) {
    for (int i = 0; i < count; ++i) frame(body);
  }

  void move_mouse(ImVec2 pos) { io().MousePos = pos; }
  void mouse_button(bool down) { io().MouseDown[0] = down; }
  void key(ImGuiKey key, bool down) { io().KeysDown[key] = down; }
  void type(const char* utf8) { io().AddInputCharactersUTF8(utf8); }

  // The draw list of the headless window after the last frame.
  static const ImDrawList* window_draw_list() {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
      const ImDrawList* list = data->CmdLists[i];
      if (list->_OwnerName != nullptr && std::string_view(list->_OwnerName) == "headless") return list;
    }
    return nullptr;
  }

 private:
  ImGuiIO& io() {
    ImGui::SetCurrentContext(ctx_);
    return ImGui::GetIO();
  }

  ImGuiContext* previous_ = nullptr;
  ImGuiContext* ctx_ = nullptr;
};

}  // namespace corv::test
