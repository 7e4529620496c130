#include "core/recovery.h"

#include <atomic>

#include "core/popup.h"
#include "core/tooltip.h"

namespace rv {
namespace {

std::atomic<bool>* pending_slot(AppState& state, const std::string& event) {
  if (event == PLAYER_TOGGLE_EVENT) return &state.pending_toggle;
  if (event == METADATA_REFRESH_EVENT) return &state.pending_refresh;
  return nullptr;
}

}  // namespace

void on_web_process_ended(App app) {
  if (!app.s().is_playing.exchange(false)) return;
  // The reloaded page starts stopped, so its toggle starts the stream.
  app.s().pending_toggle.store(true);
  update_tray_tooltip(app);
  refresh_menu_labels(app);
}

bool keep_until_listening(App app, const std::string& event) {
  std::atomic<bool>* slot = pending_slot(app.s(), event);
  if (slot == nullptr || app.p().page_listens(MAIN_LABEL, event)) return false;
  slot->store(true);
  return true;
}

void on_page_listening(App app, const std::string& label, const std::string& event) {
  if (label != MAIN_LABEL) return;
  std::atomic<bool>* slot = pending_slot(app.s(), event);
  if (slot && slot->exchange(false)) (void)emit_to_main(app, event);
}

}  // namespace rv
