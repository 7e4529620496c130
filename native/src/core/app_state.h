#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/geometry.h"

namespace rv {

class MenuItem;

using Instant = std::chrono::steady_clock::time_point;

// One field, one lock. Values are copied out and replaced whole, so a lock is only ever held
// for a copy or a compare — never across a call that could wait for the main thread.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs f on the value under the lock; f must not call out of the state.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Live menu items whose text or check mark changes after set-up; shared with the tray menu.
struct TrayMenuItems {
  std::shared_ptr<MenuItem> toggle_window;
  std::shared_ptr<MenuItem> toggle_play;
  std::shared_ptr<MenuItem> autostart;
};

struct AppState {
  Guarded<nlohmann::json> last_metadata{nlohmann::json(nullptr)};
  Guarded<std::string> last_track_key;
  std::atomic<bool> is_playing{false};
  // Events for the popup page that it could not hear yet (it was loading, at start or after its
  // web process ended): each is delivered once, when the page listens to it.
  std::atomic<bool> pending_toggle{false};
  std::atomic<bool> pending_refresh{false};
  Guarded<std::optional<TrayRect>> tray_rect;
  Guarded<std::optional<Instant>> last_auto_hide;
  Guarded<std::optional<TrayMenuItems>> tray_menu_items;
  std::atomic<uint64_t> hover_generation{0};
  std::atomic<uint64_t> notification_generation{0};
};

}  // namespace rv
