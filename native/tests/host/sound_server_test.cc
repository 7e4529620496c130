#include "host/sound_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace rv::host {
namespace {

namespace fs = std::filesystem;

// A listening Unix socket at path, closed with the object.
class SocketAt {
 public:
  explicit SocketAt(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    fs::create_directories(path.parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SocketAt() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(SoundServer, OneLineOnlyWhenNoServerIsNamedOrFound) {
  const fs::path root = fs::temp_directory_path() / ("rv-sound-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path pulse = root / "pulse-run";
  const fs::path pipewire = root / "pipewire-run";
  const fs::path empty = root / "empty-run";
  const fs::path plain_file = root / "file-run";
  SocketAt pulse_socket(pulse / "pulse" / "native");
  SocketAt pipewire_socket(pipewire / "pipewire-0");
  ASSERT_TRUE(pulse_socket.ok() && pipewire_socket.ok());
  fs::create_directories(empty);
  fs::create_directories(plain_file / "pulse");
  std::ofstream(plain_file / "pulse" / "native") << "not a socket";

  struct Case {
    const char* pulse_server;
    std::string runtime_dir;
    bool says;
  };
  const std::array<Case, 7> cases{{
      {nullptr, pulse.string(), false},
      {nullptr, pipewire.string(), false},
      {"unix:/elsewhere/native", empty.string(), false},
      {nullptr, empty.string(), true},
      {"", empty.string(), true},
      {nullptr, plain_file.string(), true},
      {nullptr, "", true},
  }};
  for (const Case& c : cases) {
    const auto line = missing_sound_server_notice(
        c.pulse_server, c.runtime_dir.empty() ? nullptr : c.runtime_dir.c_str());
    EXPECT_EQ(line.has_value(), c.says) << c.runtime_dir;
    if (line) {
      EXPECT_EQ(line->find('\n'), std::string::npos);
      EXPECT_NE(line->find("no sound server"), std::string::npos);
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace rv::host
