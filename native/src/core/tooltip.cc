#include "core/tooltip.h"

#include "core/commands.h"
#include "core/placement.h"
#include "core/popup.h"

namespace rv {
namespace {

bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::string bitrate_suffix(const nlohmann::json& metadata) {
  if (!metadata.is_object()) return {};
  const auto it = metadata.find("bitrate");
  if (it == metadata.end() || !it->is_string()) return {};
  const std::string& bitrate = it->get_ref<const std::string&>();
  if (bitrate.empty()) return {};
  return " \u2022 " + bitrate + " kbps";
}

}  // namespace

std::string cut_scalar_values(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (count == max_chars) return std::string(text.substr(0, i));
    ++count;
  }
  return std::string(text);
}

std::string tray_tooltip_text(const nlohmann::json& metadata, bool is_playing) {
  std::string line = metadata_display_line(metadata);
  if (line.empty()) line = STATION_NAME;
  std::string text(STATION_NAME);
  text += '\n';
  text += line;
  text += bitrate_suffix(metadata);
  text += '\n';
  text += is_playing ? "Gra" : "Stop";
  return cut_scalar_values(text, TOOLTIP_MAX_CHARS);
}

void update_tray_tooltip(App app) {
  const nlohmann::json metadata = app.s().last_metadata.get();
  const std::string text =
      tray_tooltip_text(metadata, app.s().is_playing.load(std::memory_order_relaxed));
  const std::optional<std::string> tray = main_tray(app);
  if (!tray) return;
  (void)app.p().tray_set_tooltip(*tray, text);  // best effort: the old tooltip stays
}

void refresh_menu_labels(App app) {
  const bool playing = app.s().is_playing.load(std::memory_order_relaxed);
  const bool visible = is_main_visible(app);
  // Copy the handles out and let go of the lock: setting a text from another thread waits for
  // the main thread, which may itself want this lock.
  const std::optional<TrayMenuItems> items = app.s().tray_menu_items.get();
  if (!items) return;
  if (items->toggle_window)
    (void)items->toggle_window->set_text(visible ? "Ukryj okno" : "Pokaż okno");
  if (items->toggle_play) (void)items->toggle_play->set_text(playing ? "Zatrzymaj" : "Odtwórz");
}

}  // namespace rv
