#pragma once

#include <cstdint>
#include <optional>

namespace rv::host::tray {

// Makes double clicks out of single activations, for tray hosts that only report that the icon
// was activated. The second activation within the double-click time completes a double click;
// the one after it starts counting afresh, so three quick activations make one double click.
class ActivationTracker {
 public:
  // now_us: a monotonic clock in microseconds; window_ms: the desktop's double-click time.
  // True when this activation completes a double click.
  bool activate(int64_t now_us, int64_t window_ms);

 private:
  std::optional<int64_t> pending_since_us_;
};

}  // namespace rv::host::tray
