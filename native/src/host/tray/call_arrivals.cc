#include "host/tray/call_arrivals.h"

#include <deque>
#include <mutex>
#include <string>

namespace rv::host::tray {

struct CallArrivals::Log {
  struct Entry {
    std::string sender;
    guint32 serial;
    int64_t at_us;
  };
  // Calls refused by GDBus before dispatch (a wrong signature) are never taken: keep a few only.
  static constexpr size_t kKept = 32;

  std::string path;
  std::string method;
  std::mutex lock;
  std::deque<Entry> entries;
};

namespace {

GDBusMessage* record(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  auto* log = static_cast<CallArrivals::Log*>(data);
  const char* path = g_dbus_message_get_path(message);
  const char* member = g_dbus_message_get_member(message);
  if (path == nullptr || member == nullptr || log->path != path || log->method != member) {
    return message;
  }
  const char* sender = g_dbus_message_get_sender(message);
  std::lock_guard guard(log->lock);
  log->entries.push_back({sender != nullptr ? sender : "", g_dbus_message_get_serial(message),
                          g_get_monotonic_time()});
  if (log->entries.size() > CallArrivals::Log::kKept) log->entries.pop_front();
  return message;
}

}  // namespace

CallArrivals::CallArrivals(GDBusConnection* bus, const char* path, const char* method)
    : bus_(bus), log_(new Log{path, method, {}, {}}) {
  g_object_ref(bus_);
  filter_id_ = g_dbus_connection_add_filter(bus_, &record, log_,
                                            [](gpointer log) { delete static_cast<Log*>(log); });
}

CallArrivals::~CallArrivals() {
  g_dbus_connection_remove_filter(bus_, filter_id_);
  g_object_unref(bus_);
}

int64_t CallArrivals::take(GDBusMethodInvocation* invocation) {
  GDBusMessage* message = g_dbus_method_invocation_get_message(invocation);
  const char* sender = g_dbus_message_get_sender(message);
  const std::string from = sender != nullptr ? sender : "";
  const guint32 serial = g_dbus_message_get_serial(message);
  std::lock_guard guard(log_->lock);
  for (auto it = log_->entries.begin(); it != log_->entries.end(); ++it) {
    if (it->serial == serial && it->sender == from) {
      const int64_t at = it->at_us;
      log_->entries.erase(it);
      return at;
    }
  }
  return g_get_monotonic_time();
}

}  // namespace rv::host::tray
