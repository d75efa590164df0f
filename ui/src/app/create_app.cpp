#include "app/create_app.hpp"

#include "app/fonts.hpp"
#include "app/frame_parts.hpp"
#include "backend/backend_loop.hpp"
#include "backend/browser_registration.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>


namespace corv {

App create_app(const CreationContext& ctx, bool start_minimized) {
  if (ctx.gui) ImGui::SetCurrentContext(ctx.gui);
  install_fonts(*ImGui::GetIO().Fonts, zoom_factor);
  apply_theme();

  App app;
  app.state = std::make_shared<SharedClientState>();
  CommandChannel channel = make_command_channel();
  app.commands = std::move(channel.sender);
  // A thread that cannot be started leaves its reason in the state's error
  // text; the window still opens and shows it.
  spawn_backend_thread(app.state, std::move(channel.receiver), ctx.request_repaint);
  app.start_minimized = start_minimized;
  spawn_registration(app.registration_message, false);
  return app;
}

}  // namespace corv
