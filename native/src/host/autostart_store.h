#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/autostart.h"
#include "core/result.h"

namespace rv::host {

// The two autostart folders of the XDG autostart convention.
struct AutostartLocations {
  std::filesystem::path machine_dir;  // <first $XDG_CONFIG_DIRS entry>/autostart
  std::filesystem::path user_dir;     // $XDG_CONFIG_HOME/autostart
};

// From the given values of XDG_CONFIG_DIRS, XDG_CONFIG_HOME and HOME (null when unset). Relative
// entries are ignored as the base directory convention asks; an error when no home is known.
Result<AutostartLocations> autostart_locations(const char* config_dirs, const char* config_home,
                                               const char* home);
// The same from this process's environment, with the password database for a missing HOME.
Result<AutostartLocations> autostart_locations_from_environment();

// The running executable's full path.
Result<std::string> running_executable_path();

// One argument of a desktop entry's Exec key, quoted so that it stands for exactly this path:
// double quotes, a backslash before " ` $ and \, "%%" for "%", then the key file's own escaping
// of backslashes. Paths that are not absolute, not UTF-8 or hold control characters are refused:
// no quoting makes those safe in every reader.
Result<std::string> desktop_exec_argument(std::string_view path);

// The program's start-up entry "<identifier>.desktop" in the two folders. A write replaces the
// file atomically (temporary file, then rename) and carries no disabled marker; a write refused
// with EACCES, EPERM or EROFS reports AccessDenied, so the caller can fall back to the user's
// folder. An entry with Hidden=true or X-GNOME-Autostart-enabled=false counts as marked disabled.
class XdgAutostartStore : public AutostartStore {
 public:
  static Result<std::unique_ptr<XdgAutostartStore>> create(AutostartLocations locations,
                                                           std::string_view identifier,
                                                           std::string_view product_name,
                                                           std::string_view executable);

  std::variant<AutostartEntry, StoreError> read(AutostartScope scope) override;
  std::optional<StoreError> write(AutostartScope scope) override;
  // The same entry with Hidden=true.
  std::optional<StoreError> write_disabled(AutostartScope scope) override;
  std::optional<StoreError> remove(AutostartScope scope) override;

  std::filesystem::path entry_path(AutostartScope scope) const;
  const std::string& entry_text() const { return entry_text_; }

 private:
  XdgAutostartStore(AutostartLocations locations, std::string file_name, std::string entry_text)
      : locations_(std::move(locations)),
        file_name_(std::move(file_name)),
        entry_text_(std::move(entry_text)) {}
  std::optional<StoreError> write_text(AutostartScope scope, std::string_view text);

  AutostartLocations locations_;
  std::string file_name_;
  std::string entry_text_;
};

// Whether a desktop entry's text marks it disabled (Hidden=true, X-GNOME-Autostart-enabled=false
// in its [Desktop Entry] group).
bool desktop_entry_marked_disabled(std::string_view text);

}  // namespace rv::host
