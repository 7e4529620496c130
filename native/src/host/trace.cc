#include "host/trace.h"

#include <variant>

#include "host/main_thread.h"

namespace rv::host {
namespace {

const char* kind_name(TrayEvent::Kind kind) {
  switch (kind) {
    case TrayEvent::Kind::Click:
      return "click";
    case TrayEvent::Kind::DoubleClick:
      return "double click";
    case TrayEvent::Kind::Enter:
      return "enter";
    case TrayEvent::Kind::Move:
      return "move";
    case TrayEvent::Kind::Leave:
      return "leave";
  }
  return "?";
}

const char* button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Right:
      return "right";
    case MouseButton::Middle:
      return "middle";
  }
  return "?";
}

}  // namespace

bool trace_enabled() { return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kTraceDomain); }

thread_local const char* t_asked_by = nullptr;

const char* this_thread_name() {
  if (t_asked_by != nullptr) return t_asked_by;
  return on_main_thread() ? "main" : "worker";
}

TraceAskedBy::TraceAskedBy(const char* asker) : previous_(t_asked_by) { t_asked_by = asker; }

TraceAskedBy::~TraceAskedBy() { t_asked_by = previous_; }

void trace(const std::string& what, const char* asked_by) {
  if (!trace_enabled()) return;
  g_log(kTraceDomain, G_LOG_LEVEL_DEBUG, "[%s] %s", asked_by ? asked_by : this_thread_name(),
        what.c_str());
}

std::string describe(const TrayEvent& event) {
  std::string text = std::string("tray ") + kind_name(event.kind);
  if (event.kind == TrayEvent::Kind::Click || event.kind == TrayEvent::Kind::DoubleClick) {
    text += std::string(" ") + button_name(event.button);
  }
  if (event.kind == TrayEvent::Kind::Click) {
    text += event.state == ButtonState::Up ? " up" : " down";
  }
  // Appended piece by piece: GCC 12 at -O2 reports a false overlap (-Wrestrict) in its own
  // string code for a literal joined to a temporary.
  std::visit(
      [&](const auto& p) {
        text.append(" at ").append(std::to_string(p.x)).append(",").append(std::to_string(p.y));
      },
      event.rect.position);
  std::visit(
      [&](const auto& s) {
        text.append(" ")
            .append(std::to_string(s.width))
            .append("x")
            .append(std::to_string(s.height));
      },
      event.rect.size);
  return text;
}

}  // namespace rv::host
