#pragma once

#include <string_view>

namespace rv {

// Writes the message to standard error and ends the process at once: no unwinding, no clean-up,
// so no lock is ever left half-held and no destructor runs against a broken state.
[[noreturn]] void fatal_stop(std::string_view message);
[[noreturn]] void fatal_stop(std::string_view message, std::string_view description);

}  // namespace rv
