#pragma once

#include <glib-object.h>

#include <utility>

namespace rv::host::tray {

// Owns one reference of a GObject; move-only, so a reference is released exactly once.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  explicit GObjectPtr(T* owned) : ptr_(owned) {}
  ~GObjectPtr() { reset(); }
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  // Adds a reference of our own to an object someone else owns ("transfer none").
  static GObjectPtr ref(T* borrowed) {
    if (borrowed != nullptr) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_ != nullptr) g_object_unref(std::exchange(ptr_, nullptr));
  }

 private:
  T* ptr_ = nullptr;
};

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
