#include "core/delayed_hides.h"

#include <atomic>

namespace rv {
namespace {

void hide_window_after_increment(App app, std::atomic<uint64_t>& counter, const char* label) {
  counter.fetch_add(1);
  if (!app.p().find_window(label)) return;
  (void)app.p().window_hide(label);  // best effort: a failed hide leaves the window shown
}

}  // namespace

void hide_notification_window(App app) {
  hide_window_after_increment(app, app.s().notification_generation, NOTIFICATION_LABEL);
}

void hide_hover_window(App app) {
  hide_window_after_increment(app, app.s().hover_generation, HOVER_LABEL);
}

// The compare and the hide are two steps: a toast shown in between advances the counter again,
// and its own thread then finds a counter it does not hold — the toast is at worst hidden early
// once, never left shown for good.
void hide_notification_later(App app, uint64_t captured) {
  app.p().sleep_for(TOAST_DURATION);
  if (app.s().notification_generation.load() == captured) hide_notification_window(app);
}

void hide_hover_later(App app, uint64_t captured) {
  app.p().sleep_for(HOVER_HIDE_DELAY);
  if (app.s().hover_generation.load() == captured) hide_hover_window(app);
}

void start_notification_hide(App app) {
  const uint64_t captured = app.s().notification_generation.fetch_add(1) + 1;
  app.p().spawn_detached_thread([app, captured] { hide_notification_later(app, captured); });
}

void start_hover_hide(App app) {
  const uint64_t captured = app.s().hover_generation.fetch_add(1) + 1;
  app.p().spawn_detached_thread([app, captured] { hide_hover_later(app, captured); });
}

}  // namespace rv
