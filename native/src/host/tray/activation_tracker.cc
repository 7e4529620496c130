#include "host/tray/activation_tracker.h"

namespace rv::host::tray {

bool ActivationTracker::activate(int64_t now_us, int64_t window_ms) {
  if (pending_since_us_) {
    const int64_t elapsed_us = now_us - *pending_since_us_;
    if (elapsed_us >= 0 && elapsed_us <= window_ms * 1000) {
      pending_since_us_.reset();
      return true;
    }
  }
  pending_since_us_ = now_us;
  return false;
}

}  // namespace rv::host::tray
