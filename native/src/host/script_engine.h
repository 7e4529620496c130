#pragma once

#include <gio/gio.h>

namespace rv::host {

// Settings of the web engine (its script engine and its renderer), for this process and the
// engine's helper processes, which inherit them through the environment. Call before the first web
// view or script context exists: the engine reads them once per process. A value already in the
// environment is kept.
void configure_script_engine();

// Takes the settings made above out of what a program started through `context` inherits: they
// suit the pages, not a browser or a mail program the user opens from them.
void leave_out_script_engine_settings(GAppLaunchContext* context);

}  // namespace rv::host
