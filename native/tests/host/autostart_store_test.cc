/*
 * Tests the XDG autostart support. autostart_locations picks the machine and user autostart
 * folders. desktop_exec_argument and XdgAutostartStore write a desktop entry whose Exec and
 * TryExec GLib reads back as exactly the program path. desktop_entry_marked_disabled finds the
 * Hidden and X-GNOME-Autostart-enabled markers. The store writes, reads and removes entries in
 * either scope, and autostart_enable, autostart_disable and autostart_is_enabled combine both
 * scopes, falling back to the user folder only when the machine folder refuses for lack of rights.
 * AutostartPlugin exposes the same operations as named commands.
 */
#include "host/autostart_store.h"

#include "host/autostart_plugin.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace rv::host {
namespace {

namespace fs = std::filesystem;
using Kind = StoreError::Kind;

// The user and group id that the forked child takes when the tests run as root. If switching to it
// fails, the child exits with 2.
constexpr uid_t kNobody = 65534;

// Each test gets its own directory, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "rv-autostart-XXXXXX").string();
    // mkdtemp replaces the Xs with a unique name and creates the directory with mode 0700. That is
    // why without_machine_rights opens it to 0755 before a child running as nobody needs to get
    // inside.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // Errors are ignored so the destructor never throws.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_text(const fs::path& path) {
  // Binary mode keeps the bytes as written, so the comparison with entry_text is exact. A missing
  // file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// What a desktop reads from an Exec value: key file unescaping, shell-like word splitting, then
// the "%%" field code. This is GLib's own reading, not ours.
std::vector<std::string> exec_as_read(const std::string& entry_text) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(file, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE,
                                        nullptr));
  g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  if (exec == nullptr) return {};
  g_auto(GStrv) argv = nullptr;
  // A command line GLib cannot split yields an empty vector, which fails any single-argument
  // comparison.
  if (!g_shell_parse_argv(exec, nullptr, &argv, nullptr)) return {};
  std::vector<std::string> out;
  for (char** arg = argv; *arg != nullptr; ++arg) {
    std::string expanded;
    // Collapses each "%%" to "%" by keeping the first percent sign and skipping the second, so
    // "100%%" reads back as "100%".
    for (const char* c = *arg; *c != '\0'; ++c) {
      expanded.push_back(*c);
      if (c[0] == '%' && c[1] == '%') ++c;
    }
    out.push_back(expanded);
  }
  return out;
}

// TryExec is a plain path, not a command line: only the key file's escaping applies.
std::string try_exec_as_read(const std::string& entry_text) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(file, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE,
                                        nullptr));
  g_autofree char* path = g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr);
  // "(none)" marks a missing key with a value that cannot equal any tested path.
  return path == nullptr ? std::string("(none)") : std::string(path);
}

TEST(AutostartLocations, FollowTheBaseDirectoryConvention) {
  struct Case {
    const char* dirs;
    const char* config_home;
    const char* home;
    const char* machine;
    const char* user;
  };
  // Empty and relative entries in the first value are skipped and the first absolute one is used;
  // with none, "/etc/xdg" is the default. For example, "::/third:" gives "/third/autostart". A
  // relative or unset config home falls back to home plus ".config", and an absolute config home
  // works even without a home.
  const std::array<Case, 7> cases = {{
      {nullptr, nullptr, "/home/ala", "/etc/xdg/autostart", "/home/ala/.config/autostart"},
      {"", "", "/home/ala", "/etc/xdg/autostart", "/home/ala/.config/autostart"},
      {"/opt/xdg:/etc/xdg", "/cfg", "/home/ala", "/opt/xdg/autostart", "/cfg/autostart"},
      {"relative:/second", "relative", "/h", "/second/autostart", "/h/.config/autostart"},
      {"::/third:", nullptr, "/h", "/third/autostart", "/h/.config/autostart"},
      {"only/relative", nullptr, "/h", "/etc/xdg/autostart", "/h/.config/autostart"},
      {nullptr, "/cfg", nullptr, "/etc/xdg/autostart", "/cfg/autostart"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dirs ? c.dirs : "(unset)");
    const Result<AutostartLocations> where = autostart_locations(c.dirs, c.config_home, c.home);
    ASSERT_TRUE(where.ok());
    EXPECT_EQ(where->machine_dir, fs::path(c.machine));
    EXPECT_EQ(where->user_dir, fs::path(c.user));
  }
  // With no usable config home and no absolute home, no user folder can be found, so the call
  // fails.
  EXPECT_FALSE(autostart_locations(nullptr, nullptr, nullptr).ok());
  EXPECT_FALSE(autostart_locations(nullptr, "rel", "rel").ok());
}

TEST(AutostartExec, OddPathsReadBackAsExactlyOneArgument) {
  struct Case {
    std::string path;
    std::string exec;  // the value as written in the file
  };
  const std::array<Case, 9> cases = {{
      {"/usr/bin/radio-velkaroth-tray", R"("/usr/bin/radio-velkaroth-tray")"},
      {"/opt/My Apps/rvt", R"("/opt/My Apps/rvt")"},
      {"/opt/a\"b/rvt", R"("/opt/a\\"b/rvt")"},
      {"/opt/$HOME/rvt", R"("/opt/\\$HOME/rvt")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/100%/rvt %u", R"("/opt/100%%/rvt %%u")"},
      {"/opt/`id`;rm -rf ~/x", R"("/opt/\\`id\\`;rm -rf ~/x")"},
      {"/opt/it's/(x)|&<>*?#=", R"("/opt/it's/(x)|&<>*?#=")"},
      {"/opt/Łódź/żółw", R"("/opt/Łódź/żółw")"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::string> arg = desktop_exec_argument(c.path);
    ASSERT_TRUE(arg.ok()) << arg.error().message;
    EXPECT_EQ(*arg, c.exec);
    // The store is built from the locations, the identifier that names the file, the display name
    // and the program path.
    const auto store = XdgAutostartStore::create({"/m", "/u"}, "pl.radiovelkaroth.tray",
                                                 "Radio Velkaroth Tray", c.path);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(exec_as_read((*store)->entry_text()), std::vector<std::string>{c.path});
    // A desktop skips an entry whose TryExec file is gone: a removed program stays unstarted.
    EXPECT_EQ(try_exec_as_read((*store)->entry_text()), c.path);
  }
}

TEST(AutostartExec, RefusesPathsThatCannotBeWrittenSafely) {
  const std::array<std::string, 6> paths = {
      "", "relative/rvt", "/opt/new\nline", "/opt/tab\there", "/opt/bad\xFF", "/opt/del\x7F",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(desktop_exec_argument(path).ok());
    EXPECT_FALSE(XdgAutostartStore::create({"/m", "/u"}, "id", "n", path).ok());
  }
  // An identifier becomes the file name, so an empty one, one with a slash, or one starting with a
  // dot is refused.
  for (const char* identifier : {"", "../x", "a/b", ".hidden"}) {
    EXPECT_FALSE(XdgAutostartStore::create({"/m", "/u"}, identifier, "n", "/bin/x").ok());
  }
}

TEST(AutostartEntryText, DisabledMarkersCountOnlyInTheMainGroup) {
  struct Case {
    std::string text;
    bool disabled;
  };
  // Only markers in the [Desktop Entry] group count. Spaces around "=" and a CRLF line end are
  // allowed, and comment lines are ignored. The last string holds a zero byte, so its length of
  // 37, the whole text, is passed explicitly; the junk before the group does not stop the marker
  // from being found.
  const std::array<Case, 9> cases = {{
      {"[Desktop Entry]\nExec=x\n", false},
      {"[Desktop Entry]\nHidden=true\n", true},
      {"[Desktop Entry]\nHidden = true\r\n", true},
      {"[Desktop Entry]\nHidden=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", false},
      {"[Desktop Entry]\n# Hidden=true\n", false},
      {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=x", false},
      {std::string("garbage\0\xFF\n[Desktop Entry]\nHidden=true", 37), true},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(desktop_entry_marked_disabled(c.text), c.disabled);
  }
}

class AutostartStoreTest : public ::testing::Test {
 protected:
  AutostartStoreTest() {
    // Neither folder exists yet, so the first write in each scope has to create its folder.
    locations_ = {root_.path() / "etc-xdg" / "autostart", root_.path() / "home" / "autostart"};
    auto created = XdgAutostartStore::create(locations_, "pl.radiovelkaroth.tray",
                                             "Radio Velkaroth Tray", "/opt/rv tray/bin");
    EXPECT_TRUE(created.ok());
    store_ = std::move(*created);
  }
  // std::get throws if the read returned an entry instead of an error, which fails the test.
  static Kind kind_of(const std::variant<AutostartEntry, StoreError>& read) {
    return std::get<StoreError>(read).kind;
  }
  // Runs body with rights only to the user's folder: as root, in a child that became nobody.
  void without_machine_rights(const std::function<bool()>& body) {
    fs::create_directories(locations_.machine_dir);
    fs::create_directories(locations_.user_dir.parent_path());
    // Without root, clearing the write bits is enough to refuse the machine folder. They are
    // restored afterwards so TempDir can delete it.
    if (::geteuid() != 0) {
      fs::permissions(locations_.machine_dir, fs::perms(0555));
      EXPECT_TRUE(body());
      fs::permissions(locations_.machine_dir, fs::perms(0755));
      return;
    }
    // Root ignores permission bits, so the body runs in a child that has become nobody. The 0700
    // temp directory is opened so the child can get in, and the user folder's parent is handed to
    // nobody. The machine folder stays owned by root with mode 0755, which nobody cannot write.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(locations_.user_dir.parent_path().c_str(), kNobody, kNobody), 0);
    // Forking keeps the change of identity out of the test process, which could not switch back.
    // _exit ends the child without running the test framework's shutdown. Exit code 1 means a
    // failed check and 2 a failed switch.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  TempDir root_;
  AutostartLocations locations_;
  std::unique_ptr<XdgAutostartStore> store_;
};

TEST_F(AutostartStoreTest, WriteReadRemoveRoundTrip) {
  // For each scope: a missing entry reads as NotFound, and a write leaves exactly one 0644 file
  // holding entry_text. A remove deletes it, and a second remove reports NotFound rather than
  // succeeding.
  for (AutostartScope scope : {AutostartScope::LocalMachine, AutostartScope::CurrentUser}) {
    const fs::path path = store_->entry_path(scope);
    EXPECT_EQ(path.filename(), "pl.radiovelkaroth.tray.desktop");
    EXPECT_EQ(kind_of(store_->read(scope)), Kind::NotFound);
    ASSERT_FALSE(store_->write(scope).has_value());
    EXPECT_EQ(read_text(path), store_->entry_text());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}), 1)
        << "no temporary file is left behind";
    const auto read = store_->read(scope);
    ASSERT_TRUE(std::holds_alternative<AutostartEntry>(read));
    EXPECT_FALSE(std::get<AutostartEntry>(read).marked_disabled);
    ASSERT_FALSE(store_->remove(scope).has_value());
    EXPECT_FALSE(fs::exists(path));
    const std::optional<StoreError> again = store_->remove(scope);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->kind, Kind::NotFound);
  }
  g_autoptr(GKeyFile) file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, store_->entry_text().data(),
                                        store_->entry_text().size(), G_KEY_FILE_NONE, nullptr));
  g_autofree char* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
  g_autofree char* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
  EXPECT_STREQ(name, "Radio Velkaroth Tray");
  EXPECT_STREQ(type, "Application");
  EXPECT_EQ(exec_as_read(store_->entry_text()), std::vector<std::string>{"/opt/rv tray/bin"});
}

TEST_F(AutostartStoreTest, AWriteReplacesAnEntryTheDesktopTurnedOff) {
  const fs::path path = store_->entry_path(AutostartScope::CurrentUser);
  fs::create_directories(path.parent_path());
  // This imitates a desktop that turned the entry off. is_enabled then reports false, and a new
  // write replaces the file with an entry that has no marker.
  std::ofstream(path) << "[Desktop Entry]\nExec=old\nHidden=true\n";
  EXPECT_TRUE(std::get<AutostartEntry>(store_->read(AutostartScope::CurrentUser)).marked_disabled);
  ASSERT_TRUE(autostart_is_enabled(*store_).ok());
  EXPECT_FALSE(*autostart_is_enabled(*store_));
  ASSERT_FALSE(store_->write(AutostartScope::CurrentUser).has_value());
  EXPECT_FALSE(std::get<AutostartEntry>(store_->read(AutostartScope::CurrentUser)).marked_disabled);
}

TEST_F(AutostartStoreTest, ADisabledEntryIsTheEntryWithHiddenTrue) {
  ASSERT_FALSE(store_->write_disabled(AutostartScope::CurrentUser).has_value());
  const fs::path path = store_->entry_path(AutostartScope::CurrentUser);
  // A disabled entry is the normal entry text with one "Hidden=true" line appended, which GLib
  // also reads as the boolean true.
  EXPECT_EQ(read_text(path), store_->entry_text() + "Hidden=true\n");
  EXPECT_TRUE(std::get<AutostartEntry>(store_->read(AutostartScope::CurrentUser)).marked_disabled);
  g_autoptr(GKeyFile) file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr));
  EXPECT_TRUE(g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr));
}

TEST_F(AutostartStoreTest, FailuresOtherThanAMissingEntryAreReportedAsSuch) {
  // A folder where the entry should be: reading and removing it fail, not "missing".
  fs::create_directories(store_->entry_path(AutostartScope::CurrentUser));
  EXPECT_EQ(kind_of(store_->read(AutostartScope::CurrentUser)), Kind::Other);
  EXPECT_FALSE(autostart_is_enabled(*store_).ok());
  ASSERT_TRUE(store_->remove(AutostartScope::CurrentUser).has_value());
  EXPECT_NE(store_->remove(AutostartScope::CurrentUser)->kind, Kind::NotFound);
  // A file where the machine's folder should be.
  fs::create_directories(locations_.machine_dir.parent_path());
  // A file where the machine folder should be makes the write fail for a reason other than rights,
  // so autostart_enable must not move to the user folder.
  std::ofstream(locations_.machine_dir) << "not a folder";
  const std::optional<StoreError> write = store_->write(AutostartScope::LocalMachine);
  ASSERT_TRUE(write.has_value());
  EXPECT_NE(write->kind, Kind::AccessDenied);
  EXPECT_FALSE(autostart_enable(*store_).ok()) << "no fall back when rights are not the reason";
}

TEST_F(AutostartStoreTest, WithoutRightsToTheMachineFolderEnablingLandsInTheUsersFolder) {
  XdgAutostartStore& store = *store_;
  const AutostartLocations where = locations_;
  // The store reference and a copy of the locations are captured because the body may run in a
  // forked child. Each check returns false at its first failure, which becomes the child's exit
  // code 1.
  without_machine_rights([&store, where] {
    const std::optional<StoreError> refused = store.write(AutostartScope::LocalMachine);
    if (!refused || refused->kind != Kind::AccessDenied) return false;
    if (!autostart_enable(store).ok()) return false;
    if (!fs::exists(where.user_dir / "pl.radiovelkaroth.tray.desktop")) return false;
    if (fs::exists(where.machine_dir / "pl.radiovelkaroth.tray.desktop")) return false;
    if (std::distance(fs::directory_iterator(where.user_dir), {}) != 1) return false;
    const Result<bool> enabled = autostart_is_enabled(store);
    if (!enabled.ok() || !*enabled) return false;
    if (!autostart_disable(store).ok()) return false;
    const Result<bool> after = autostart_is_enabled(store);
    return after.ok() && !*after;
  });
}

TEST(AutostartPlugin, OperationsGoThroughTheEntryNamedAfterTheIdentifier) {
  TempDir root;
  const AutostartLocations where{root.path() / "machine", root.path() / "user"};
  // The plugin refuses everything until initialize supplies the identifier, and initialize itself
  // creates no folder. With rights to the temp folder, enable writes the machine entry.
  AutostartPlugin plugin(where, "/opt/rv tray/bin");
  EXPECT_EQ(plugin.name(), "autostart");
  EXPECT_FALSE(plugin.is_enabled().ok()) << "nothing works before initialisation";
  EXPECT_FALSE(plugin.enable().ok());
  ASSERT_TRUE(
      plugin.initialize(HostEnv{"pl.radiovelkaroth.tray", "Radio Velkaroth Tray", {}}).ok());
  EXPECT_FALSE(fs::exists(root.path() / "machine")) << "initialisation registers nothing";
  EXPECT_FALSE(*plugin.is_enabled());
  ASSERT_TRUE(plugin.enable().ok());
  EXPECT_TRUE(*plugin.is_enabled());
  EXPECT_EQ(exec_as_read(read_text(where.machine_dir / "pl.radiovelkaroth.tray.desktop")),
            std::vector<std::string>{"/opt/rv tray/bin"});

  struct Case {
    std::string command;
    bool known;
    nlohmann::json value;  // the answer's value; enabled afterwards is asked last
  };
  // Known commands get exactly one answer: null for disable and enable, and a boolean for
  // is_enabled. The name must match exactly, so "isEnabled" is not handled and gets no answer.
  const std::array<Case, 5> cases = {{
      {"disable", true, nullptr},
      {"is_enabled", true, false},
      {"enable", true, nullptr},
      {"is_enabled", true, true},
      {"isEnabled", false, nullptr},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<nlohmann::json> answers;
    PluginCall call{c.command,
                    nlohmann::json::object(),
                    "main",
                    {},
                    {},
                    Responder([&](bool ok, const nlohmann::json& value) {
                      EXPECT_TRUE(ok);
                      answers.push_back(value);
                    })};
    EXPECT_EQ(plugin.handle_command(call), c.known);
    ASSERT_EQ(answers.size(), c.known ? 1u : 0u);
    if (c.known) {
      EXPECT_EQ(answers[0], c.value);
    }
  }
}

TEST(AutostartPlugin, InitialisationFailsWithoutAUsableExecutablePath) {
  // A relative executable path makes initialize fail. A default-built plugin takes the program's
  // own path, which initialize accepts without touching any folder.
  AutostartPlugin relative({"/m", "/u"}, "bin/rvt");
  EXPECT_FALSE(
      relative.initialize(HostEnv{"pl.radiovelkaroth.tray", "Radio Velkaroth Tray", {}}).ok());
  // The program's own path, from the system: initialisation alone touches no folder.
  AutostartPlugin own;
  EXPECT_TRUE(own.initialize(HostEnv{"pl.radiovelkaroth.tray", "Radio Velkaroth Tray", {}}).ok());
}

}  // namespace
TEST_F(AutostartStoreTest, AMachineEntryInAFolderTheUserCannotWriteIsSwitchedOffForTheUser) {
  XdgAutostartStore& store = *store_;
  const AutostartLocations where = locations_;
  // The machine entry is written with full rights first. As a user who cannot write the machine
  // folder, disable leaves that entry in place and writes a user entry of the same name with
  // Hidden=true, which turns it off. enable then turns it back on for this user.
  ASSERT_FALSE(store.write(AutostartScope::LocalMachine).has_value());
  without_machine_rights([&store, where] {
    const Result<bool> before = autostart_is_enabled(store);
    if (!before.ok() || !*before) return false;
    if (!autostart_disable(store).ok()) return false;
    if (!fs::exists(where.machine_dir / "pl.radiovelkaroth.tray.desktop")) return false;
    const auto user = store.read(AutostartScope::CurrentUser);
    if (!std::holds_alternative<AutostartEntry>(user)) return false;
    if (!std::get<AutostartEntry>(user).marked_disabled) return false;
    const Result<bool> after = autostart_is_enabled(store);
    if (!after.ok() || *after) return false;
    // And on again, for this user.
    if (!autostart_enable(store).ok()) return false;
    const Result<bool> again = autostart_is_enabled(store);
    return again.ok() && *again;
  });
}

}  // namespace rv::host
