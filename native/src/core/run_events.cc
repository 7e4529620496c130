#include "core/run_events.h"

#include "core/popup.h"

namespace rv {

bool on_run_event(App /*app*/, const RunEvent& event) {
  // The loop asks to end without a code when its last window closed; the program lives on in
  // the tray. A code comes only from an explicit exit (the menu's quit) and is let through.
  return event.kind == RunEvent::Kind::ExitRequested && !event.exit_code.has_value();
}

void on_second_instance(App app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  show_popup_window(app);
}

}  // namespace rv
