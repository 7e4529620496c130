#include "host/single_instance.h"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/single_instance_wire.h"
#include "host/main_thread.h"

namespace rv::host {

namespace fs = std::filesystem;

struct SingleInstancePlugin::Shared {
  Callback callback;
  bool serving = true;
};

namespace {

// A peer of our own user that connects and then sends nothing must not keep its connection
// open for ever.
constexpr guint kServeTimeoutSeconds = 5;

std::string errno_text(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

Error take_error(const std::string& what, GError* error) {
  Error e{what + ": " + (error != nullptr ? error->message : "unknown error")};
  if (error != nullptr) g_error_free(error);
  return e;
}

// The peer's user id as the kernel reports it (SO_PEERCRED); none when it cannot be read.
std::optional<uid_t> peer_uid(GSocketConnection* connection) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  GCredentials* credentials = g_socket_get_credentials(socket, nullptr);
  if (credentials == nullptr) return std::nullopt;
  GError* error = nullptr;
  const uid_t uid = g_credentials_get_unix_user(credentials, &error);
  g_object_unref(credentials);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return uid;
}

bool peer_is_own_user(GSocketConnection* connection) {
  const std::optional<uid_t> uid = peer_uid(connection);
  return uid && *uid == ::geteuid();
}

// One accepted connection: header, payload, callback, one answer byte, close.
struct Session {
  GObjectPtr<GSocketConnection> connection;
  std::shared_ptr<SingleInstancePlugin::Shared> shared;
  GObjectPtr<GCancellable> cancellable;
  std::array<uint8_t, kFrameHeaderSize> header{};
  FrameHeader frame;
  std::string payload;
  uint8_t answer = kAnswerIgnored;

  GInputStream* in() const { return g_io_stream_get_input_stream(G_IO_STREAM(connection.get())); }
  GOutputStream* out() const {
    return g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  }
  void finish() {
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    delete this;
  }
};

bool read_finished(GObject* stream, GAsyncResult* result, std::size_t expected) {
  gsize count = 0;
  GError* error = nullptr;
  const gboolean ok =
      g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &count, &error);
  if (error != nullptr) g_error_free(error);
  return ok && count == expected;
}

void on_answer_written(GObject* stream, GAsyncResult* result, gpointer data) {
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, nullptr);
  static_cast<Session*>(data)->finish();
}

void on_payload(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* session = static_cast<Session*>(data);
  if (stream != nullptr && !read_finished(stream, result, session->payload.size())) {
    return session->finish();
  }
  assert_main_thread();
  if (session->frame.tag == kSecondLaunchTag && session->shared->serving) {
    SecondLaunchRequest request = decode_second_launch(session->payload);
    // The sender waits for the answer, so its launch ends only after the popup was shown.
    if (session->shared->callback) {
      session->shared->callback(std::move(request.args), std::move(request.cwd));
    }
    session->answer = kAnswerHandled;
  }
  g_output_stream_write_all_async(session->out(), &session->answer, 1, G_PRIORITY_DEFAULT,
                                  session->cancellable.get(), on_answer_written, session);
}

void on_header(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* session = static_cast<Session*>(data);
  if (!read_finished(stream, result, kFrameHeaderSize)) return session->finish();
  const Result<FrameHeader> frame = decode_frame_header(session->header);
  if (!frame.ok()) return session->finish();  // not one of ours: no answer at all
  session->frame = *frame;
  if (frame->length == 0) return on_payload(nullptr, nullptr, session);
  session->payload.resize(frame->length);
  g_input_stream_read_all_async(session->in(), session->payload.data(), frame->length,
                                G_PRIORITY_DEFAULT, session->cancellable.get(), on_payload,
                                session);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  assert_main_thread();
  auto* shared = static_cast<std::shared_ptr<SingleInstancePlugin::Shared>*>(data);
  // Only our own user may ask; anyone else is closed on without a word.
  if (!(*shared)->serving || !peer_is_own_user(connection)) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }
  g_socket_set_timeout(g_socket_connection_get_socket(connection), kServeTimeoutSeconds);
  auto* session = new Session{GObjectPtr<GSocketConnection>::ref(connection), *shared,
                              GObjectPtr<GCancellable>(g_cancellable_new())};
  g_input_stream_read_all_async(session->in(), session->header.data(), kFrameHeaderSize,
                                G_PRIORITY_DEFAULT, session->cancellable.get(), on_header, session);
  return TRUE;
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

Result<fs::path> private_folder(std::string_view identifier) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = (tmp != nullptr && tmp[0] == '/') ? fs::path(tmp) : fs::path("/tmp");
  const fs::path dir = base / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{errno_text("cannot create", dir, errno)};
  }
  // Someone else may have made the name first, in a folder everyone can write to.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return Error{errno_text("cannot inspect", dir, errno)};
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return Error{"not a private folder of this user: " + dir.string()};
  }
  return dir;
}

}  // namespace

Result<fs::path> single_instance_dir(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return fs::path(runtime);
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
    : options_(std::move(options)),
      shared_(std::make_shared<Shared>(Shared{std::move(on_second_instance)})) {}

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
  if (hand_over()) {
    role_ = Role::HandedOver;
    release();
    if (!options_.end_process) std::_Exit(0);
    options_.end_process();
    return Status::success();
  }
  // Another process holds the lock but nobody answers: start as a normal instance.
  role_ = Role::Standalone;
  release();
  return Status::success();
}

Status SingleInstancePlugin::serve() {
  // We hold the lock, so a socket file here was left by an instance that is gone.
  if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
    return Error{errno_text("cannot remove", socket_path_, errno)};
  }
  service_ = GObjectPtr<GSocketService>(g_socket_service_new());
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path_.c_str()));
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                     nullptr, &error)) {
    service_.reset();
    return take_error("cannot listen on " + socket_path_.string(), error);
  }
  // The handler's data outlives the plugin's own reference as long as the service lives.
  incoming_handler_ = g_signal_connect_data(
      service_.get(), "incoming", G_CALLBACK(on_incoming), new std::shared_ptr<Shared>(shared_),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
      GConnectFlags{});
  g_socket_service_start(service_.get());
  role_ = Role::Primary;
  return Status::success();
}

bool SingleInstancePlugin::hand_over() {
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  g_socket_client_set_timeout(client.get(), static_cast<guint>(options_.answer_timeout_seconds));
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path_.c_str()));
  GObjectPtr<GSocketConnection> connection(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
  // The socket sits in a private folder; still, only hand our request to our own user.
  if (!connection || !peer_is_own_user(connection.get())) return false;
  const std::vector<std::string> args = options_.args ? *options_.args : own_command_line();
  const std::string frame = second_launch_frame(current_directory(), args);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  if (!g_output_stream_write_all(out, frame.data(), frame.size(), nullptr, nullptr, nullptr)) {
    return false;
  }
  // Delivered: whatever the answer (or a time-out), the running instance has the request, and
  // a second instance must not start beside it.
  uint8_t answer = 0;
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
  g_input_stream_read_all(in, &answer, 1, nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  return true;
}

void SingleInstancePlugin::on_exit() { release(); }

void SingleInstancePlugin::release() {
  shared_->serving = false;
  if (service_) {
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    if (incoming_handler_ != 0) g_signal_handler_disconnect(service_.get(), incoming_handler_);
    incoming_handler_ = 0;
    service_.reset();
    // Removed while the lock is still held, so it never deletes a successor's socket.
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
  }
}

}  // namespace rv::host
