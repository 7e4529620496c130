#include "host/single_instance.h"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/single_instance_wire.h"
#include "host/main_thread.h"

namespace rv::host {

namespace fs = std::filesystem;

namespace {

using Delivery = SingleInstancePlugin::Delivery;

// A busy instance (its queue of connections full, or closing on us at its cap) is asked again
// after this pause until the answer time runs out.
constexpr auto kBusyRetryPause = std::chrono::milliseconds(20);

std::string errno_text(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// One attempt to hand the frame over and hear the answer.
Delivery deliver_once(const fs::path& socket_path, const std::string& frame,
                      guint timeout_seconds) {
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  g_socket_client_set_timeout(client.get(), timeout_seconds);
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
  GError* error = nullptr;
  GObjectPtr<GSocketConnection> connection(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, &error));
  if (!connection) {
    // A full queue of connections means the instance is there but swamped.
    const bool busy = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_clear_error(&error);
    return busy ? Delivery::kBusy : Delivery::kNobodyListens;
  }
  // The socket sits in a private folder; still, only hand our request to our own user.
  if (!peer_is_own_user(connection.get())) return Delivery::kNobodyListens;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  if (!g_output_stream_write_all(out, frame.data(), frame.size(), nullptr, nullptr, nullptr)) {
    return Delivery::kBusy;
  }
  uint8_t answer = 0;
  gsize count = 0;
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
  g_input_stream_read_all(in, &answer, 1, &count, nullptr, &error);
  const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_clear_error(&error);
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  // An answer, or a time-out while the instance worked on it: the request is delivered, and a
  // second instance must not start beside the first. Closed without a word: it took nothing.
  return count == 1 || timed_out ? Delivery::kHandled : Delivery::kBusy;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (buffer.size() <= (1u << 16)) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

// Another user who can write to the folder can take the lock's name or the socket's, so that the
// program cannot start, or a second launch finds no instance and starts beside the first.
Status check_private_folder(const fs::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return Error{errno_text("cannot inspect", dir, errno)};
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return Error{"not a private folder of this user: " + dir.string()};
  }
  return Status::success();
}

Result<fs::path> private_folder(std::string_view identifier) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = (tmp != nullptr && tmp[0] == '/') ? fs::path(tmp) : fs::path("/tmp");
  const fs::path dir = base / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{errno_text("cannot create", dir, errno)};
  }
  // Someone else may have made the name first, in a folder everyone can write to.
  if (Status checked = check_private_folder(dir); !checked) return checked.error();
  return dir;
}

}  // namespace

Result<fs::path> single_instance_dir(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && check_private_folder(runtime)) {
    return fs::path(runtime);
  }
  return private_folder(identifier);
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

SingleInstancePlugin::SingleInstancePlugin(Callback on_second_instance)
    : SingleInstancePlugin(std::move(on_second_instance), Options{}) {}

SingleInstancePlugin::SingleInstancePlugin(Callback on_second_instance, Options options)
    : options_(std::move(options)), callback_(std::move(on_second_instance)) {}

SingleInstancePlugin::~SingleInstancePlugin() { release(); }

Status SingleInstancePlugin::initialize(const HostEnv& env) {
  fs::path dir;
  if (options_.runtime_dir) {
    dir = *options_.runtime_dir;
  } else {
    Result<fs::path> found = single_instance_dir(env.identifier);
    if (!found.ok()) return found.error();
    dir = *found;
  }
  lock_path_ = dir / (env.identifier + "-sim");
  socket_path_ = dir / (env.identifier + "-sic");
  if (socket_path_.string().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return Error{"the single-instance socket path is too long: " + socket_path_.string()};
  }
  lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return Error{errno_text("cannot open", lock_path_, errno)};
  int locked = 0;
  do {
    locked = ::flock(lock_fd_, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return serve();
  if (errno != EWOULDBLOCK) return Error{errno_text("cannot lock", lock_path_, errno)};
  const Delivery delivery = hand_over();
  release();
  switch (delivery) {
    case Delivery::kHandled:
      role_ = Role::HandedOver;
      if (!options_.end_process) std::_Exit(0);
      options_.end_process();
      return Status::success();
    case Delivery::kNobodyListens:
      // Another process holds the lock but offers no socket: start as a normal instance.
      role_ = Role::Standalone;
      return Status::success();
    case Delivery::kBusy:
      break;
  }
  // The instance is there and would still be running beside a second one.
  return Error{"another instance of " + env.product_name + " is running but did not take the " +
               "request within " + std::to_string(options_.answer_timeout_seconds) + " s"};
}

Status SingleInstancePlugin::serve() {
  // We hold the lock, so a socket file here was left by an instance that is gone.
  if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
    return Error{errno_text("cannot remove", socket_path_, errno)};
  }
  Result<std::unique_ptr<SecondLaunchServer>> server =
      SecondLaunchServer::listen(socket_path_, callback_, options_.limits);
  if (!server.ok()) return server.error();
  server_ = std::move(*server);
  role_ = Role::Primary;
  return Status::success();
}

Delivery SingleInstancePlugin::hand_over() {
  const std::vector<std::string> args = options_.args ? *options_.args : own_command_line();
  const std::string frame = second_launch_frame(current_directory(), args);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options_.answer_timeout_seconds);
  while (true) {
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    const auto timeout = static_cast<guint>(std::max<int64_t>(left.count(), 1));
    const Delivery delivery = deliver_once(socket_path_, frame, timeout);
    if (delivery != Delivery::kBusy) return delivery;
    if (std::chrono::steady_clock::now() + kBusyRetryPause >= deadline) return Delivery::kBusy;
    std::this_thread::sleep_for(kBusyRetryPause);
  }
}

void SingleInstancePlugin::on_exit() { release(); }

void SingleInstancePlugin::release() {
  if (server_) {
    server_.reset();
    // Removed while the lock is still held, so it never deletes a successor's socket.
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
  }
}

}  // namespace rv::host
