#pragma once

#include <glib.h>

#include <string>

#include "core/platform.h"

namespace rv::host {

// The order in which tray events, window state and menu labels happen, written when a race has
// to be read back from a run. Silent unless GLib's own switch names the domain:
//   G_MESSAGES_DEBUG=radio-velkaroth-tray
inline constexpr const char* kTraceDomain = "radio-velkaroth-tray";

bool trace_enabled();

// One debug line of the trace domain. Steps asked by another thread (the auto-hide) are carried
// out on the main thread; `asked_by` tells which thread asked, so that their order against the
// main thread's own steps can be read.
void trace(const std::string& what, const char* asked_by = nullptr);

// "main" or "worker": the calling thread, to be handed to the main thread with a request.
const char* this_thread_name();

// While it lives, steps on this thread are traced as asked by `asker` (a job that another thread
// handed to the main thread as a whole).
class TraceAskedBy {
 public:
  explicit TraceAskedBy(const char* asker);
  ~TraceAskedBy();
  TraceAskedBy(const TraceAskedBy&) = delete;
  TraceAskedBy& operator=(const TraceAskedBy&) = delete;

 private:
  const char* previous_;
};

std::string describe(const TrayEvent& event);

}  // namespace rv::host
