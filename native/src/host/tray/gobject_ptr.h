#pragma once

#include <glib-object.h>

#include <utility>

#include "host/gobject_ptr.h"

namespace rv::host::tray {

using rv::host::GObjectPtr;

// One signal handler, disconnected when the owner goes (unless the instance went first and
// told us through a weak reference that the handler is gone with it).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handler) : instance_(instance), handler_(handler) {
    if (instance_ != nullptr) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  ~SignalConnection() { disconnect(); }
  SignalConnection(SignalConnection&& other) noexcept { take(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      take(other);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void disconnect() {
    if (instance_ == nullptr) return;
    g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    if (handler_ != 0) g_signal_handler_disconnect(instance_, handler_);
    instance_ = nullptr;
    handler_ = 0;
  }
  gulong handler() const { return handler_; }
  gpointer instance() const { return instance_; }

 private:
  void take(SignalConnection& other) {
    instance_ = other.instance_;
    handler_ = std::exchange(other.handler_, 0);
    if (instance_ != nullptr) {
      // The weak pointer names the other object's slot: move it to ours.
      g_object_remove_weak_pointer(G_OBJECT(instance_), &other.instance_);
      g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    other.instance_ = nullptr;
  }

  gpointer instance_ = nullptr;
  gulong handler_ = 0;
};

}  // namespace rv::host::tray
