#include "app/window.hpp"

#include "app/create_app.hpp"
#include "app/draw_frame.hpp"
#include "app/fonts.hpp"
#include "app/frame_pacer.hpp"
#include "app/input_queue.hpp"
#include "app/window_icon.hpp"
#include "widgets/buttons.hpp"
#include "widgets/frame_request.hpp"
#include "widgets/repaint.hpp"
#include "widgets/theme.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace corv {
namespace {

// GLFW reports errors through a callback; the last description is what the
// user sees after "Error: ".
std::string last_glfw_error;
void on_glfw_error(int, const char* description) { last_glfw_error = description ? description : "unknown error"; }

std::string glfw_error_or(std::string_view fallback) {
  return last_glfw_error.empty() ? std::string(fallback) : last_glfw_error;
}

// What woke the loop: input arrived (hover and press animations need frames
// for a moment after it), or the window was minimised or restored.
bool input_seen = false;
bool iconified = false;
bool iconify_changed = false;

void note_input() { input_seen = true; }
void on_key(GLFWwindow*, int, int, int, int) { note_input(); }
void on_char(GLFWwindow*, unsigned int) { note_input(); }
void on_mouse_button(GLFWwindow*, int, int, int) { note_input(); }
void on_scroll(GLFWwindow*, double, double) { note_input(); }
void on_cursor_enter(GLFWwindow*, int) { note_input(); }
void on_focus(GLFWwindow*, int) { note_input(); }
// Where the pointer was at the last motion the window system reported: a
// queued button change carries it, so that a click waiting behind typed
// text still lands where it was made.
std::optional<ImVec2> pointer;
void on_cursor_pos(GLFWwindow*, double x, double y) {
  note_input();
  pointer = ImVec2(static_cast<float>(x), static_cast<float>(y));
}
void on_size(GLFWwindow*, int, int) { note_input(); }
void on_refresh(GLFWwindow*) { note_input(); }
// Keys, typed text and mouse buttons go through one queue instead of
// straight into the toolkit, which would lose a tap shorter than a frame
// and the order of what happened between two frames.
InputQueue* input_queue = nullptr;
void on_queued_key(GLFWwindow*, int key, int, int action, int) {
  note_input();
  // Held keys repeat through the toolkit's own timing.
  if (input_queue && action != GLFW_REPEAT) input_queue->key(key, action == GLFW_PRESS);
}
void on_queued_char(GLFWwindow*, unsigned int codepoint) {
  note_input();
  if (input_queue) input_queue->character(codepoint);
}
void on_queued_mouse_button(GLFWwindow* window, int button, int action, int) {
  note_input();
  if (!input_queue) return;
  if (!pointer) {
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    pointer = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }
  input_queue->mouse_button(button, action == GLFW_PRESS, pointer->x, pointer->y);
}

void on_iconify(GLFWwindow*, int now_iconified) {
  iconified = now_iconified != 0;
  iconify_changed = true;
  note_input();
}

// The three GL calls of the loop, looked up through GLFW like the renderer's
// own, so the program does not link libGL.
struct GlCalls {
  void (*viewport)(GLint, GLint, GLsizei, GLsizei);
  void (*clear_color)(GLfloat, GLfloat, GLfloat, GLfloat);
  void (*clear)(GLbitfield);
};
GlCalls load_gl_calls() {
  return GlCalls{reinterpret_cast<decltype(GlCalls::viewport)>(glfwGetProcAddress("glViewport")),
                 reinterpret_cast<decltype(GlCalls::clear_color)>(glfwGetProcAddress("glClearColor")),
                 reinterpret_cast<decltype(GlCalls::clear)>(glfwGetProcAddress("glClear"))};
}

struct GlAttempt {
  int major, minor;
  bool core;
  const char* glsl;
};

GLFWwindow* create_gl_window(const WindowOptions& o) {
  // OpenGL 3.3 core first; a driver that refuses it (some software
  // renderers under a virtual display) still gets a 3.0 context.
  constexpr GlAttempt kAttempts[] = {{3, 3, true, "#version 150"}, {3, 0, false, "#version 130"}};
  for (const GlAttempt& a : kAttempts) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, a.major);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, a.minor);
    if (a.core) {
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    }
    glfwWindowHintString(GLFW_X11_CLASS_NAME, o.app_id);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, o.app_id);
    if (GLFWwindow* w = glfwCreateWindow(o.width, o.height, o.title, nullptr, nullptr)) {
      glfwSetWindowUserPointer(w, const_cast<char*>(a.glsl));
      return w;
    }
  }
  return nullptr;
}

}  // namespace

bool minimized_requested(std::span<const char* const> args) {
  return std::any_of(args.begin(), args.end(),
                     [](const char* a) { return a && std::string_view(a) == "--minimized"; });
}

VoidResult<std::string> run_window(const WindowOptions& options, bool minimized) {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return fail(glfw_error_or("the window system could not be initialised"));

  GLFWwindow* window = create_gl_window(options);
  if (!window) {
    std::string why = glfw_error_or("the window could not be created");
    glfwTerminate();
    return fail(std::move(why));
  }
  const char* glsl = static_cast<const char*>(glfwGetWindowUserPointer(window));
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  std::vector<std::uint8_t> icon_pixels = window_icon_pixels();
  const GLFWimage icon{kWindowIconSize, kWindowIconSize, icon_pixels.data()};
  glfwSetWindowIcon(window, 1, &icon);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  const GlCalls gl = load_gl_calls();

  // Our callbacks go in first: the toolkit's back end chains to them.
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetMouseButtonCallback(window, on_mouse_button);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetCursorEnterCallback(window, on_cursor_enter);
  glfwSetWindowFocusCallback(window, on_focus);
  glfwSetCursorPosCallback(window, on_cursor_pos);
  glfwSetWindowSizeCallback(window, on_size);
  glfwSetWindowRefreshCallback(window, on_refresh);
  glfwSetWindowIconifyCallback(window, on_iconify);

  IMGUI_CHECKVERSION();
  ImGuiContext* gui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Nothing of the window is saved between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  // The back end's key, character and mouse button callbacks are replaced,
  // not chained; its shut-down puts ours of above back.
  InputQueue queue(InputQueue::ModifierKeys{{GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL},
                                            {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT},
                                            {GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT},
                                            {GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER}});
  input_queue = &queue;
  glfwSetKeyCallback(window, on_queued_key);
  glfwSetCharCallback(window, on_queued_char);
  glfwSetMouseButtonCallback(window, on_queued_mouse_button);
  if (!ImGui_ImplOpenGL3_Init(glsl)) {
    ImGui_ImplGlfw_Shutdown();
    input_queue = nullptr;
    ImGui::DestroyContext(gui);
    glfwDestroyWindow(window);
    glfwTerminate();
    return fail(std::string("the OpenGL 3 renderer could not be started"));
  }

  set_repaint_target(true);
  std::optional<App> app(create_app(CreationContext{gui, request_repaint}, minimized));
  const FrameHost host = default_frame_host([window] { glfwIconifyWindow(window); });

  FramePacer pacer;
  while (!glfwWindowShouldClose(window)) {
    const double wait = pacer.wait(glfwGetTime());
    if (wait > 0.0)
      glfwWaitEventsTimeout(wait);
    else
      glfwPollEvents();
    if (std::exchange(iconify_changed, false)) pacer.set_minimised(iconified);
    if (std::exchange(input_seen, false)) pacer.input(glfwGetTime());
    // While minimised, the backend's repaint requests still wake the loop
    // (at its 500 ms tick); they are remembered, not drawn.
    if (take_repaint_request()) pacer.repaint();
    pacer.set_input_pending(queue.pending());
    const double started = glfwGetTime();
    if (!pacer.should_draw(started, io.WantTextInput || ImGui::IsAnyItemActive())) continue;

    // Focus rings show only while the window itself has the keyboard.
    window_focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
    // Between frames: the atlas follows a new zoom or grows by characters
    // the last frame met, and goes to the GPU again.
    if (refresh_fonts(*io.Fonts)) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    draw_frame(queue, *app, gui, host);
    int fb_w = 0, fb_h = 0;
    glfwGetFramebufferSize(window, &fb_w, &fb_h);
    if (gl.viewport && gl.clear_color && gl.clear) {
      gl.viewport(0, 0, fb_w, fb_h);
      // The page colour behind the panels: no pixel of the window ever
      // shows the bare framebuffer.
      const ImVec4 page = ImGui::ColorConvertU32ToFloat4(pick(palette::page_background));
      gl.clear_color(page.x, page.y, page.z, 1);
      gl.clear(GL_COLOR_BUFFER_BIT);
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    pacer.drew(started, glfwGetTime(), take_frame_request());
    pacer.set_input_pending(queue.pending());
  }

  // Dropping the app closes the command channel; the backend thread finishes
  // what is queued on its own and is not waited for.
  set_repaint_target(false);
  app.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  input_queue = nullptr;
  ImGui::DestroyContext(gui);
  glfwDestroyWindow(window);
  glfwTerminate();
  return Ok{};
}

int app_main(int argc, char** argv) {
  const bool minimized = minimized_requested(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  auto result = run_window(WindowOptions{}, minimized);
  if (!result) {
    fmt::print(stderr, "Error: {}\n", result.error());
    return 1;
  }
  return 0;
}

}  // namespace corv
