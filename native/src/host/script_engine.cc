#include "host/script_engine.h"

#include <glib.h>

namespace rv::host {

void configure_script_engine() {
  // Each collection of the pages' heaps, a few megabytes, woke a marking thread per core
  // (seven here): some hundreds of wakeups every 45 s or so while the program sat idle and
  // hidden, for heaps that one thread marks in a moment.
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
}

}  // namespace rv::host
