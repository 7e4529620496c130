#pragma once

namespace rv::host {

// Settings of the web engine's script engine, for this process and the engine's helper
// processes, which inherit them through the environment. Call before the first web view or
// script context exists: the engine reads them once per process. A value already in the
// environment is kept.
void configure_script_engine();

}  // namespace rv::host
