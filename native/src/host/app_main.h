#pragma once

namespace rv::host {

// Assembles the application, builds it and gives the main thread to the event loop. The process
// ends inside the loop; this never returns.
[[noreturn]] void app_main(int argc, char** argv);

}  // namespace rv::host
