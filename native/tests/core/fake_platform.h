#pragma once

// A recording stand-in for the desktop: every call is logged with the fake clock's time, any call
// can be made to fail, time only moves when a test (or a fake sleep) moves it, and detached
// threads run when and how the test chooses.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/platform.h"

namespace rv::fake {

using namespace std::chrono_literals;

struct Call {
  std::string name;
  std::string arg;
  Instant at;
};

struct Window {
  WindowSpec spec;
  bool visible = false;
  bool focused = false;
  double scale = 1.0;
  std::optional<PhysicalPosition> position;
  std::function<void(const WindowEvent&)> listener;
};

// A monitor as the fake desktop knows it: its full bounds decide which points it holds.
struct Screen {
  WorkArea bounds;
  Monitor monitor;
};

struct Emitted {
  std::string target;  // a label, or "*" for every page
  std::string event;
  nlohmann::json payload;
};

enum class Threads {
  Deferred,     // queued; run_threads() runs them one after another on the test's thread
  Synchronous,  // run at once, inside spawn_detached_thread
  Real,         // real threads, joined by join_threads() or the destructor
};

class FakePlatform;

class FakeMenuItem : public MenuItem {
 public:
  FakeMenuItem(FakePlatform* owner, std::string id, std::string text, bool is_check, bool checked)
      : owner_(owner),
        id_(std::move(id)),
        text_(std::move(text)),
        is_check_(is_check),
        checked_(checked) {}
  std::string id() const override { return id_; }
  Status set_text(const std::string& text) override;
  Status set_checked(bool checked) override;

  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool checked() const {
    std::lock_guard lock(mutex_);
    return checked_;
  }
  bool is_check() const { return is_check_; }

 private:
  FakePlatform* owner_;
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  bool is_check_;
  bool checked_;
};

struct FakeMenu : Menu {
  std::vector<MenuEntry> entries;
};

class FakePlatform : public Platform {
  // First, so that every use below sees its deduced return type.
  template <typename F>
  auto locked(F&& f) const {
    std::lock_guard lock(mutex_);
    return f();
  }

 public:
  FakePlatform() : main_thread_(std::this_thread::get_id()) {}
  ~FakePlatform() override { join_threads(); }

  // --- set-up of the fake desktop -------------------------------------------------------------
  Threads thread_mode = Threads::Deferred;
  // Calls from threads other than the test's own are carried out by pump() on the test's thread,
  // and the caller waits, as the host does with the main thread.
  bool hop_to_main = false;

  // "method" fails every call of it; "method:arg" only the one with that label, id or text.
  void fail(const std::string& key) {
    locked([&] { failing_.insert(key); });
  }
  void heal(const std::string& key) {
    locked([&] { failing_.erase(key); });
  }
  void add_window(const std::string& label, bool visible = false, double scale = 1.0) {
    locked([&] {
      Window& w = windows_[label];
      w.spec.label = label;
      w.visible = visible;
      w.scale = scale;
    });
  }
  void remove_window(const std::string& label) {
    locked([&] { windows_.erase(label); });
  }
  void set_visible(const std::string& label, bool visible) {
    locked([&] { windows_.at(label).visible = visible; });
  }
  void set_focused(const std::string& label, bool focused) {
    locked([&] { windows_.at(label).focused = focused; });
  }
  void set_tray(bool exists, std::optional<TrayRect> rect = std::nullopt) {
    locked([&] {
      tray_exists_ = exists;
      icon_rect_ = rect;
    });
  }
  // Every page listens to every event unless told otherwise, as once the pages are up.
  void set_listening(const std::string& label, const std::string& event, bool listens) {
    locked([&] {
      if (listens) {
        deaf_.erase(label + ":" + event);
      } else {
        deaf_.insert(label + ":" + event);
      }
    });
  }
  void set_cursor(std::optional<PhysicalPoint> point) {
    locked([&] { cursor_ = point; });
  }
  void add_screen(Screen screen) {
    locked([&] { screens_.push_back(screen); });
  }
  void set_primary(std::optional<Monitor> monitor) {
    locked([&] { primary_ = monitor; });
  }
  void set_autolaunch(bool enabled) {
    locked([&] { autolaunch_ = enabled; });
  }
  void advance(std::chrono::nanoseconds d) {
    locked([&] { now_ += d; });
  }

  // --- what happened --------------------------------------------------------------------------
  std::vector<Call> calls() const {
    return locked([&] { return calls_; });
  }
  std::vector<std::string> call_names() const {
    std::vector<std::string> names;
    for (const Call& c : calls()) names.push_back(c.name);
    return names;
  }
  // "name(arg)" of every call whose name is among the given ones, in order.
  std::vector<std::string> trace(const std::set<std::string>& names) const {
    std::vector<std::string> out;
    for (const Call& c : calls()) {
      if (names.count(c.name)) out.push_back(c.name + "(" + c.arg + ")");
    }
    return out;
  }
  std::vector<Call> calls_named(const std::string& name, const std::string& arg = {}) const {
    std::vector<Call> out;
    for (const Call& c : calls()) {
      if (c.name == name && (arg.empty() || c.arg == arg)) out.push_back(c);
    }
    return out;
  }
  std::size_t count(const std::string& name, const std::string& arg = {}) const {
    return calls_named(name, arg).size();
  }
  void clear_calls() {
    locked([&] { calls_.clear(); });
  }
  std::vector<Emitted> emitted() const {
    return locked([&] { return emitted_; });
  }
  std::optional<Window> window(const std::string& label) const {
    return locked([&]() -> std::optional<Window> {
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::nullopt;
      return it->second;
    });
  }
  std::vector<std::string> window_labels() const {
    return locked([&] {
      std::vector<std::string> labels;
      for (const auto& [label, w] : windows_) labels.push_back(label);
      return labels;
    });
  }
  std::optional<TraySpec> tray_spec() const {
    return locked([&] { return tray_spec_; });
  }
  std::string tooltip() const {
    return locked([&] { return tooltip_; });
  }
  std::vector<std::shared_ptr<FakeMenuItem>> items() const {
    return locked([&] { return items_; });
  }
  std::shared_ptr<FakeMenuItem> item(const std::string& id) const {
    for (const auto& i : items()) {
      if (i->id() == id) return i;
    }
    return nullptr;
  }
  std::shared_ptr<FakeMenu> menu() const {
    return locked([&] { return menu_; });
  }
  Instant now() const {
    return locked([&] { return now_; });
  }
  static Instant start() { return Instant{} + 1000s; }

  // --- threads --------------------------------------------------------------------------------
  // Real threads started and not yet finished.
  int live_threads() const { return live_threads_.load(); }
  std::size_t pending_threads() const {
    return locked([&] { return pending_.size(); });
  }
  // Runs queued threads in the order they were started, including those they start. A fake
  // sleep inside one wakes at its start time plus the duration (or now, when later).
  void run_threads() {
    while (true) {
      std::optional<Pending> next = locked([&]() -> std::optional<Pending> {
        if (pending_.empty()) return std::nullopt;
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        return p;
      });
      if (!next) return;
      current_start() = next->started;
      next->body();
      current_start().reset();
    }
  }
  void join_threads() {
    std::vector<std::thread> threads = locked([&] { return std::move(real_threads_); });
    for (std::thread& t : threads) t.join();
  }
  // Carries out the calls other threads handed to the test's thread until done() holds. After
  // each call, between() runs on the test's thread, as further events would on the main thread.
  void pump_until(const std::function<bool()>& done, const std::function<void()>& between = {}) {
    while (true) {
      std::unique_lock lock(hop_mutex_);
      hop_cv_.wait(lock, [&] { return !hop_queue_.empty() || done(); });
      if (hop_queue_.empty()) return;
      std::function<void()> task = std::move(hop_queue_.front());
      hop_queue_.pop_front();
      lock.unlock();
      task();
      if (between) between();
    }
  }
  void pump() {
    pump_until([] { return true; });
  }
  // Wakes pump_until so that it looks at its condition again.
  void wake_main() {
    { std::lock_guard lock(hop_mutex_); }
    hop_cv_.notify_all();
  }

  // --- Platform -------------------------------------------------------------------------------
  Status create_app_window(const WindowSpec& spec) override {
    return on_main([&]() -> Status {
      return locked([&]() -> Status {
        record("create_app_window", spec.label);
        if (fails("create_app_window", spec.label)) return failure("create_app_window");
        Window& w = windows_[spec.label];
        w.spec = spec;
        return {};
      });
    });
  }
  Status window_add_listener(const std::string& label,
                             std::function<void(const WindowEvent&)> listener) override {
    return on_main([&]() -> Status {
      return locked([&]() -> Status {
        record("window_add_listener", label);
        if (fails("window_add_listener", label) || !windows_.count(label)) {
          return failure("window_add_listener");
        }
        windows_[label].listener = std::move(listener);
        return {};
      });
    });
  }
  bool find_window(const std::string& label) override {
    return on_main([&] {
      return locked([&] {
        record("find_window", label);
        return windows_.count(label) > 0;
      });
    });
  }
  Status window_show(const std::string& label) override {
    return window_op("window_show", label, [](Window& w) { w.visible = true; });
  }
  Status window_hide(const std::string& label) override {
    return window_op("window_hide", label, [](Window& w) {
      w.visible = false;
      w.focused = false;
    });
  }
  Status window_set_focus(const std::string& label) override {
    return window_op("window_set_focus", label, [](Window& w) { w.focused = true; });
  }
  Result<bool> window_is_visible(const std::string& label) override {
    return window_query<bool>("window_is_visible", label, [](Window& w) { return w.visible; });
  }
  Result<bool> window_is_focused(const std::string& label) override {
    return window_query<bool>("window_is_focused", label, [](Window& w) { return w.focused; });
  }
  Result<double> window_scale_factor(const std::string& label) override {
    return window_query<double>("window_scale_factor", label, [](Window& w) { return w.scale; });
  }
  Status window_set_position(const std::string& label, PhysicalPosition position) override {
    return window_op(
        "window_set_position", label, [&](Window& w) { w.position = position; },
        std::to_string(position.x) + "," + std::to_string(position.y));
  }

  Result<std::shared_ptr<MenuItem>> menu_item_new(const std::string& id,
                                                  const std::string& text) override {
    return new_item("menu_item_new", id, text, false, false);
  }
  Result<std::shared_ptr<MenuItem>> check_menu_item_new(const std::string& id,
                                                        const std::string& text, bool enabled,
                                                        bool checked) override {
    (void)enabled;
    return new_item("check_menu_item_new", id, text, true, checked);
  }
  Result<MenuEntry> menu_separator() override {
    return locked([&]() -> Result<MenuEntry> {
      record("menu_separator", "");
      if (fails("menu_separator", "")) return failure("menu_separator");
      return MenuEntry{};
    });
  }
  Result<std::shared_ptr<Menu>> menu_new_with_items(
      const std::vector<MenuEntry>& entries) override {
    return locked([&]() -> Result<std::shared_ptr<Menu>> {
      record("menu_new_with_items", std::to_string(entries.size()));
      if (fails("menu_new_with_items", "")) return failure("menu_new_with_items");
      menu_ = std::make_shared<FakeMenu>();
      menu_->entries = entries;
      return std::shared_ptr<Menu>(menu_);
    });
  }
  Result<Image> image_from_png(const std::vector<uint8_t>& png) override {
    return locked([&]() -> Result<Image> {
      record("image_from_png", std::to_string(png.size()));
      if (fails("image_from_png", "")) return failure("image_from_png");
      return Image{std::vector<uint8_t>(32 * 32 * 4, 0xFF), 32, 32};
    });
  }
  Status tray_build(TraySpec spec) override {
    return on_main([&]() -> Status {
      return locked([&]() -> Status {
        record("tray_build", spec.id);
        if (fails("tray_build", spec.id)) return failure("tray_build");
        tooltip_ = spec.tooltip;
        tray_spec_ = std::move(spec);
        tray_exists_ = true;
        return {};
      });
    });
  }
  bool find_tray(const std::string& id) override {
    return on_main([&] {
      return locked([&] {
        record("find_tray", id);
        return tray_exists_ && id == "main";
      });
    });
  }
  Status tray_set_tooltip(const std::string& id, const std::string& text) override {
    return on_main([&]() -> Status {
      return locked([&]() -> Status {
        record("tray_set_tooltip", text);
        if (fails("tray_set_tooltip", "") || !tray_exists_ || id != "main") {
          return failure("tray_set_tooltip");
        }
        tooltip_ = text;
        return {};
      });
    });
  }
  Status tray_set_tooltip_shown(const std::string& id, bool shown) override {
    return on_main([&]() -> Status {
      return locked([&]() -> Status {
        record("tray_set_tooltip_shown", shown ? "true" : "false");
        if (fails("tray_set_tooltip_shown", "") || !tray_exists_ || id != "main") {
          return failure("tray_set_tooltip_shown");
        }
        tooltip_shown_ = shown;
        return {};
      });
    });
  }
  bool tooltip_shown() const {
    return locked([&] { return tooltip_shown_; });
  }
  Result<std::optional<TrayRect>> tray_icon_rect(const std::string& id) override {
    return on_main([&]() -> Result<std::optional<TrayRect>> {
      return locked([&]() -> Result<std::optional<TrayRect>> {
        record("tray_icon_rect", id);
        if (fails("tray_icon_rect", "") || !tray_exists_) return failure("tray_icon_rect");
        return icon_rect_;
      });
    });
  }

  Result<PhysicalPoint> cursor_position() override {
    return locked([&]() -> Result<PhysicalPoint> {
      record("cursor_position", "");
      if (fails("cursor_position", "") || !cursor_) return failure("cursor_position");
      return *cursor_;
    });
  }
  Result<std::optional<Monitor>> monitor_from_point(PhysicalPoint point) override {
    return locked([&]() -> Result<std::optional<Monitor>> {
      record("monitor_from_point", std::to_string(point.x) + "," + std::to_string(point.y));
      if (fails("monitor_from_point", "")) return failure("monitor_from_point");
      for (const Screen& s : screens_) {
        const WorkArea& b = s.bounds;
        if (point.x >= b.x && point.x < double(b.x) + b.width && point.y >= b.y &&
            point.y < double(b.y) + b.height) {
          Monitor m = s.monitor;
          if (m.bounds.width == 0) m.bounds = s.bounds;
          return std::optional<Monitor>(m);
        }
      }
      return std::optional<Monitor>();
    });
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    return locked([&]() -> Result<std::optional<Monitor>> {
      record("primary_monitor", "");
      if (fails("primary_monitor", "")) return failure("primary_monitor");
      return primary_;
    });
  }

  Status emit_to_label(const std::string& label, const std::string& event,
                       const nlohmann::json& payload) override {
    return emit("emit_to_label", label, event, payload);
  }
  Status emit_all(const std::string& event, const nlohmann::json& payload) override {
    return emit("emit_all", "*", event, payload);
  }
  bool page_listens(const std::string& label, const std::string& event) override {
    return locked([&] { return windows_.count(label) && !deaf_.count(label + ":" + event); });
  }

  Status open_url(const std::string& url) override { return simple("open_url", url); }
  Result<bool> autolaunch_is_enabled() override {
    return locked([&]() -> Result<bool> {
      record("autolaunch_is_enabled", "");
      if (fails("autolaunch_is_enabled", "")) return failure("autolaunch_is_enabled");
      return autolaunch_;
    });
  }
  Status autolaunch_enable() override { return set_autolaunch_call("autolaunch_enable", true); }
  Status autolaunch_disable() override { return set_autolaunch_call("autolaunch_disable", false); }
  void app_exit(int code) override {
    locked([&] { record("app_exit", std::to_string(code)); });
  }

  Instant instant_now() override {
    return locked([&] {
      record("instant_now", "");
      return now_;
    });
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    locked([&] {
      record("sleep_for", std::to_string(duration.count()));
      if (thread_mode == Threads::Real) return;
      const std::optional<Instant>& start = current_start();
      now_ = start ? std::max(now_, *start + duration) : now_ + duration;
    });
  }
  void spawn_detached_thread(std::function<void()> body) override {
    const Threads mode = locked([&] {
      record("spawn_detached_thread", "");
      if (thread_mode == Threads::Deferred) pending_.push_back(Pending{now_, body});
      return thread_mode;
    });
    if (mode == Threads::Synchronous) body();
    if (mode == Threads::Real) {
      live_threads_.fetch_add(1);
      std::thread t([this, body = std::move(body)] {
        body();
        live_threads_.fetch_sub(1);
        wake_main();
      });
      locked([&] { real_threads_.push_back(std::move(t)); });
    }
  }

  void run_on_main_thread(const std::function<void()>& job) override {
    on_main([&] { job(); });
  }

  // Used by the fake menu items.
  Status item_call(const std::string& name, const std::string& id, const std::string& arg,
                   const std::function<void()>& apply) {
    return on_main([&]() -> Status {
      bool failed = locked([&] {
        record(name, id + "=" + arg);
        return fails(name, id);
      });
      if (failed) return failure(name);
      apply();
      return {};
    });
  }

 private:
  struct Pending {
    Instant started;
    std::function<void()> body;
  };

  static std::optional<Instant>& current_start() {
    thread_local std::optional<Instant> start;
    return start;
  }

  void record(const std::string& name, const std::string& arg) {
    calls_.push_back(Call{name, arg, now_});
  }
  bool fails(const std::string& name, const std::string& arg) const {
    return failing_.count(name) || (!arg.empty() && failing_.count(name + ":" + arg));
  }
  static Error failure(const std::string& name) { return Error{"fake " + name + " failed"}; }

  // Calls from another thread wait for the test's thread to carry them out.
  template <typename F>
  auto on_main(F&& f) -> decltype(f()) {
    if (!hop_to_main || std::this_thread::get_id() == main_thread_) return f();
    using R = decltype(f());
    std::packaged_task<R()> task(std::forward<F>(f));
    std::future<R> answer = task.get_future();
    {
      std::lock_guard lock(hop_mutex_);
      hop_queue_.push_back([&task] { task(); });
    }
    hop_cv_.notify_all();
    return answer.get();
  }

  template <typename F>
  Status window_op(const std::string& name, const std::string& label, F&& apply,
                   const std::string& extra = {}) {
    return on_main([&]() -> Status {
      return locked([&]() -> Status {
        record(name, extra.empty() ? label : label + ":" + extra);
        auto it = windows_.find(label);
        if (fails(name, label) || it == windows_.end()) return failure(name);
        apply(it->second);
        return {};
      });
    });
  }
  template <typename T, typename F>
  Result<T> window_query(const std::string& name, const std::string& label, F&& get) {
    return on_main([&]() -> Result<T> {
      return locked([&]() -> Result<T> {
        record(name, label);
        auto it = windows_.find(label);
        if (fails(name, label) || it == windows_.end()) return failure(name);
        return get(it->second);
      });
    });
  }
  Result<std::shared_ptr<MenuItem>> new_item(const std::string& name, const std::string& id,
                                             const std::string& text, bool is_check, bool checked) {
    return locked([&]() -> Result<std::shared_ptr<MenuItem>> {
      record(name, id + "=" + text + (is_check ? (checked ? ",checked" : ",unchecked") : ""));
      if (fails(name, id)) return failure(name);
      auto item = std::make_shared<FakeMenuItem>(this, id, text, is_check, checked);
      items_.push_back(item);
      return std::shared_ptr<MenuItem>(item);
    });
  }
  Status emit(const std::string& name, const std::string& target, const std::string& event,
              const nlohmann::json& payload) {
    return locked([&]() -> Status {
      record(name, target == "*" ? event : target + ":" + event);
      if (fails(name, "") || fails(name, event)) return failure(name);
      // As on the desktop, an event that no page listens to is gone.
      if (deaf_.count(target + ":" + event)) return Status{};
      emitted_.push_back(Emitted{target, event, payload});
      return {};
    });
  }
  Status simple(const std::string& name, const std::string& arg) {
    return locked([&]() -> Status {
      record(name, arg);
      if (fails(name, arg)) return failure(name);
      return {};
    });
  }
  Status set_autolaunch_call(const std::string& name, bool enabled) {
    return locked([&]() -> Status {
      record(name, "");
      if (fails(name, "")) return failure(name);
      autolaunch_ = enabled;
      return {};
    });
  }

  const std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  bool tooltip_shown_ = true;
  std::set<std::string> failing_;
  std::set<std::string> deaf_;
  std::map<std::string, Window> windows_;
  bool tray_exists_ = false;
  std::optional<TrayRect> icon_rect_;
  std::optional<TraySpec> tray_spec_;
  std::string tooltip_;
  std::optional<PhysicalPoint> cursor_;
  std::vector<Screen> screens_;
  std::optional<Monitor> primary_;
  bool autolaunch_ = false;
  std::vector<Emitted> emitted_;
  std::vector<std::shared_ptr<FakeMenuItem>> items_;
  std::shared_ptr<FakeMenu> menu_;
  Instant now_ = start();
  std::deque<Pending> pending_;
  std::vector<std::thread> real_threads_;
  std::atomic<int> live_threads_{0};

  std::mutex hop_mutex_;
  std::condition_variable hop_cv_;
  std::deque<std::function<void()>> hop_queue_;
};

inline Status FakeMenuItem::set_text(const std::string& text) {
  return owner_->item_call("menu_item_set_text", id_, text, [&] {
    std::lock_guard lock(mutex_);
    text_ = text;
  });
}

inline Status FakeMenuItem::set_checked(bool checked) {
  return owner_->item_call("check_menu_item_set_checked", id_, checked ? "true" : "false", [&] {
    std::lock_guard lock(mutex_);
    checked_ = checked;
  });
}

// The fake desktop, a fresh state and the handle that joins them.
struct Harness {
  FakePlatform platform;
  AppState state;
  App app{&platform, &state};
};

// Physical tray rectangles, as the tray events carry them.
inline TrayRect physical_rect(int32_t x, int32_t y, uint32_t w, uint32_t h) {
  return TrayRect{PhysicalPosition{x, y}, PhysicalSize{w, h}};
}
inline TrayRect logical_rect(double x, double y, double w, double h) {
  return TrayRect{LogicalPosition{x, y}, LogicalSize{w, h}};
}

// A single monitor whose bounds are generous enough to hold the tray icon beside its work area.
inline Screen screen(WorkArea work_area, double scale) {
  WorkArea bounds{work_area.x - 200, work_area.y - 200, work_area.width + 400,
                  work_area.height + 400};
  return Screen{bounds, Monitor{work_area, scale}};
}

// A desktop after set-up: both windows hidden, the tray icon with a rectangle stored by an
// earlier event, one 1920 x 1080 monitor, and the three live menu items in the state.
inline void standard_desktop(Harness& h) {
  FakePlatform& p = h.platform;
  p.add_window("main");
  p.add_window("notification");
  p.set_tray(true, physical_rect(1700, 1040, 24, 40));
  p.add_screen(screen(WorkArea{0, 0, 1920, 1040}, 1.0));
  p.set_cursor(PhysicalPoint{900, 500});
  h.state.tray_rect.set(physical_rect(1700, 1040, 24, 40));
  auto window = p.menu_item_new("toggle_window", "Pokaż okno");
  auto play = p.menu_item_new("toggle_play", "Odtwórz");
  auto autostart =
      p.check_menu_item_new("autostart", "Uruchamiaj przy starcie systemu", true, false);
  h.state.tray_menu_items.set(TrayMenuItems{*window, *play, *autostart});
  p.clear_calls();
}

}  // namespace rv::fake
