#include "host/autostart_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/single_instance_wire.h"

namespace rv::host {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntryBytes = 64 * 1024;  // a desktop entry is a few lines

bool is_absolute(const char* value) { return value != nullptr && value[0] == '/'; }

StoreError store_error(int err, const std::string& what, const fs::path& path) {
  StoreError::Kind kind = StoreError::Kind::Other;
  if (err == ENOENT || err == ENOTDIR) kind = StoreError::Kind::NotFound;
  // A read-only system folder is as much a refusal for lack of rights as a permission bit.
  if (err == EACCES || err == EPERM || err == EROFS) kind = StoreError::Kind::AccessDenied;
  return StoreError{kind, what + " " + path.string() + ": " + std::strerror(err)};
}

std::optional<std::string> home_from_password_database() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  if (!is_absolute(found->pw_dir)) return std::nullopt;
  return std::string(found->pw_dir);
}

// Escapes of the key file format for a string value.
std::string key_file_escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else
      out.push_back(c);
  }
  return out;
}

// Creates missing folders one by one, so each new one gets the given mode.
int make_folders(const fs::path& dir, mode_t mode) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

Result<AutostartLocations> autostart_locations(const char* config_dirs, const char* config_home,
                                               const char* home) {
  fs::path machine_base = "/etc/xdg";
  if (config_dirs != nullptr) {
    std::string_view dirs = config_dirs;
    while (!dirs.empty()) {
      const std::size_t colon = dirs.find(':');
      const std::string_view entry = dirs.substr(0, colon);
      if (!entry.empty() && entry.front() == '/') {
        machine_base = fs::path(entry);
        break;
      }
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  fs::path user_base;
  if (is_absolute(config_home)) {
    user_base = config_home;
  } else if (is_absolute(home)) {
    user_base = fs::path(home) / ".config";
  } else {
    return Error{"the home folder is unknown"};
  }
  return AutostartLocations{machine_base / "autostart", user_base / "autostart"};
}

Result<AutostartLocations> autostart_locations_from_environment() {
  const char* home = std::getenv("HOME");
  std::optional<std::string> fallback;
  if (!is_absolute(home)) {
    fallback = home_from_password_database();
    home = fallback ? fallback->c_str() : nullptr;
  }
  return autostart_locations(std::getenv("XDG_CONFIG_DIRS"), std::getenv("XDG_CONFIG_HOME"), home);
}

Result<std::string> running_executable_path() {
  std::vector<char> buffer(4096);
  while (buffer.size() <= (1u << 20)) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      return Error{std::string("cannot determine the executable: ") + std::strerror(errno)};
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
  return Error{"cannot determine the executable: path too long"};
}

Result<std::string> desktop_exec_argument(std::string_view path) {
  if (path.empty() || path.front() != '/') return Error{"the executable path is not absolute"};
  if (!is_valid_utf8(path)) return Error{"the executable path is not UTF-8"};
  std::string quoted = "\"";
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return Error{"the executable path holds control characters"};
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
    if (c == '%') quoted.push_back('%');
  }
  quoted.push_back('"');
  // The key file's escaping applies first when a reader loads the value, so it goes on last.
  return key_file_escape(quoted);
}

Result<std::unique_ptr<XdgAutostartStore>> XdgAutostartStore::create(AutostartLocations locations,
                                                                     std::string_view identifier,
                                                                     std::string_view product_name,
                                                                     std::string_view executable) {
  if (identifier.empty() || identifier.find_first_of("/\\\0", 0, 3) != std::string_view::npos ||
      identifier.front() == '.') {
    return Error{"unusable application identifier"};
  }
  Result<std::string> exec = desktop_exec_argument(executable);
  if (!exec.ok()) return exec.error();
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += key_file_escape(product_name);
  // The entry outlives the package in the user's folder; with TryExec a desktop skips it once
  // the program is gone instead of failing to start it at every login.
  text += "\nTryExec=" + key_file_escape(executable);
  text += "\nExec=" + *exec + "\nTerminal=false\n";
  return std::unique_ptr<XdgAutostartStore>(new XdgAutostartStore(
      std::move(locations), std::string(identifier) + ".desktop", std::move(text)));
}

fs::path XdgAutostartStore::entry_path(AutostartScope scope) const {
  const fs::path& dir =
      scope == AutostartScope::LocalMachine ? locations_.machine_dir : locations_.user_dir;
  return dir / file_name_;
}

std::variant<AutostartEntry, StoreError> XdgAutostartStore::read(AutostartScope scope) {
  const fs::path path = entry_path(scope);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return store_error(errno, "cannot read", path);
  std::string text;
  char chunk[4096];
  while (text.size() < kMaxEntryBytes) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return store_error(err, "cannot read", path);
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return AutostartEntry{desktop_entry_marked_disabled(text)};
}

std::optional<StoreError> XdgAutostartStore::write(AutostartScope scope) {
  return write_text(scope, entry_text_);
}

std::optional<StoreError> XdgAutostartStore::write_disabled(AutostartScope scope) {
  return write_text(scope, entry_text_ + "Hidden=true\n");
}

std::optional<StoreError> XdgAutostartStore::write_text(AutostartScope scope,
                                                        std::string_view text) {
  const fs::path path = entry_path(scope);
  const fs::path dir = path.parent_path();
  if (int err = make_folders(dir, scope == AutostartScope::LocalMachine ? 0755 : 0700)) {
    return store_error(err, "cannot create", dir);
  }
  std::string temp = (dir / ("." + file_name_ + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return store_error(errno, "cannot write in", dir);
  int err = write_all(fd, text);
  if (err == 0 && ::fchmod(fd, 0644) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return store_error(err, "cannot write", path);
  }
  return std::nullopt;
}

std::optional<StoreError> XdgAutostartStore::remove(AutostartScope scope) {
  const fs::path path = entry_path(scope);
  if (::unlink(path.c_str()) != 0) return store_error(errno, "cannot remove", path);
  return std::nullopt;
}

bool desktop_entry_marked_disabled(std::string_view text) {
  bool in_main_group = false;
  bool disabled = false;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = trim_blanks(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    const std::string_view value = trim_blanks(line.substr(equals + 1));
    if (key == "Hidden") disabled = disabled || value == "true";
    if (key == "X-GNOME-Autostart-enabled") disabled = disabled || value == "false";
  }
  return disabled;
}

}  // namespace rv::host
