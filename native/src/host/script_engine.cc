#include "host/script_engine.h"

#include <glib.h>

#include <array>
#include <cstddef>

namespace rv::host {
namespace {

struct Setting {
  const char* name;
  const char* value;
};

constexpr std::array<Setting, 3> kSettings = {{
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
    // The views paint in software and GDK is kept from loading OpenGL at all. The engine still
    // asked GDK for a GL context at its first view, to try its GPU renderer, and printed a
    // warning at every start when GDK refused; this tells it not to try.
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
}};

// Set once at start, before any other thread runs; read when a program is opened.
std::array<bool, kSettings.size()> made{};

}  // namespace

void configure_script_engine() {
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    if (g_getenv(kSettings[i].name) != nullptr) continue;
    g_setenv(kSettings[i].name, kSettings[i].value, TRUE);
    made[i] = true;
  }
}

void leave_out_script_engine_settings(GAppLaunchContext* context) {
  for (std::size_t i = 0; i < kSettings.size(); ++i)
    if (made[i]) g_app_launch_context_unsetenv(context, kSettings[i].name);
}

}  // namespace rv::host
