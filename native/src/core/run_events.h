#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"

namespace rv {

// What the event loop reports to the run-event policy. Only the kind and, for an exit request,
// its code matter here.
struct RunEvent {
  enum class Kind {
    ExitRequested,
    Exit,
    WindowEvent,
    WebviewEvent,
    Ready,
    Resumed,
    MainEventsCleared,
    MenuEvent,
    TrayIconEvent,
  };
  Kind kind = Kind::Ready;
  std::optional<int> exit_code;  // ExitRequested only
};

// True when the loop must keep running (an exit request without a code: the last window closed).
bool on_run_event(App app, const RunEvent& event);

// A second launch asks the running instance to show its popup; its request is not read.
void on_second_instance(App app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace rv
