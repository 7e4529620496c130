#include "host/script_engine.h"

#include <glib.h>

#include <array>
#include <mutex>
#include <set>
#include <string>

namespace rv::host {
namespace {

struct Setting {
  const char* name;
  const char* value;
};

constexpr std::array<Setting, 2> kSettings = {{
    // Each collection of the pages' heaps, a few megabytes, woke a marking thread per core
    // (seven here): some hundreds of wakeups every 45 s or so while the program sat idle and
    // hidden, for heaps that one thread marks in a moment.
    {"JSC_numberOfGCMarkers", "1"},
    // The pages' scripts do a few milliseconds of work per poll. The optimising compilers,
    // which the longest-running of them reach in time, made them no faster that a listener
    // could see and cost the web process about 3 MB: their code, their threads' work and their
    // own pages of the library. The first compiler stays: without it the page's handling of
    // the playing stream cost a third more of a core.
    {"JSC_useDFGJIT", "false"},
}};

std::mutex made_lock;
std::set<std::string>& made() {
  static std::set<std::string> names;
  return names;
}

}  // namespace

void configure_script_engine() {
  std::lock_guard<std::mutex> hold(made_lock);
  for (const Setting& s : kSettings) {
    if (g_getenv(s.name) != nullptr) continue;
    g_setenv(s.name, s.value, FALSE);
    made().insert(s.name);
  }
}

void leave_out_script_engine_settings(GAppLaunchContext* context) {
  std::lock_guard<std::mutex> hold(made_lock);
  for (const std::string& name : made()) g_app_launch_context_unsetenv(context, name.c_str());
}

}  // namespace rv::host
