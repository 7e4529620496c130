#include "core/recovery.h"

#include "core/popup.h"
#include "core/tooltip.h"

namespace rv {

void on_web_process_ended(App app) {
  if (!app.s().is_playing.exchange(false)) return;
  app.s().resume_playback.store(true);
  update_tray_tooltip(app);
  refresh_menu_labels(app);
}

void on_page_listening(App app, const std::string& label, const std::string& event) {
  if (label != MAIN_LABEL || event != PLAYER_TOGGLE_EVENT) return;
  // The reloaded page starts stopped, so its toggle starts the stream.
  if (app.s().resume_playback.exchange(false)) (void)emit_to_main(app, PLAYER_TOGGLE_EVENT);
}

}  // namespace rv
