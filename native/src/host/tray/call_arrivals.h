#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace rv::host::tray {

// When each call of one method on one object path reached the process. GDBus hands method calls
// to the main loop, so a handler that is busy (showing a window under load) delays the next
// call's handling; a double click judged by the handling times is then lost. The bus's worker
// thread sees every message as it arrives, and that is the time a double click is judged by.
class CallArrivals {
 public:
  CallArrivals(GDBusConnection* bus, const char* path, const char* method);
  ~CallArrivals();
  CallArrivals(const CallArrivals&) = delete;
  CallArrivals& operator=(const CallArrivals&) = delete;

  // The monotonic time (µs) at which the invocation's message arrived; now when it was not seen.
  int64_t take(GDBusMethodInvocation* invocation);

  struct Log;  // shared with the bus's worker thread

 private:
  GDBusConnection* bus_;
  Log* log_;  // freed by the bus when the filter is gone: its worker thread may still use it
  guint filter_id_ = 0;
};

}  // namespace rv::host::tray
