#include "host/main_thread.h"

#include <atomic>
#include <thread>

#include "core/fatal.h"

namespace rv::host {
namespace {
std::atomic<std::thread::id> g_main_thread{};
}

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void assert_main_thread() {
  if (!on_main_thread()) fatal_stop("main-thread callback called from another thread");
}

}  // namespace rv::host
