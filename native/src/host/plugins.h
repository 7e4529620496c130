#pragma once

namespace rv::host {

class Application;

// Registers the single-instance guard, the HTTP fetch plugin, the opener and the start-with-system
// plugin, in that order, and wires them to the application.
void register_plugins(Application& app);

}  // namespace rv::host
