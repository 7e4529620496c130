#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace rv::host {

// Records the calling thread as the one that runs the GTK main loop. Called once, first thing.
void mark_main_thread();
bool on_main_thread();
// Ends the process when a GTK or D-Bus callback runs off the main thread: that is a bug that
// would corrupt GTK state silently.
void assert_main_thread();

// Runs f on the main thread and returns its result. On the main thread it runs at once; from any
// other thread the call waits for the main loop to run it. No lock of the shared state may be
// held by the caller (the main thread may be waiting for that lock).
template <typename F>
auto run_on_main(F&& f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return std::forward<F>(f)();
  struct Job {
    std::function<R()> fn;
    std::promise<R> done;
  };
  auto* job = new Job{std::forward<F>(f), {}};
  std::future<R> result = job->done.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        if constexpr (std::is_void_v<R>) {
          j->fn();
          j->done.set_value();
        } else {
          j->done.set_value(j->fn());
        }
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
  return result.get();
}

}  // namespace rv::host
