#include "host/second_launch_server.h"

#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/single_instance_wire.h"
#include "host/gobject_ptr.h"
#include "host/main_thread.h"

namespace rv::host {

struct SecondLaunchServer::State {
  Callback callback;
  Limits limits;
  bool serving = true;
  int open_sessions = 0;
  std::size_t buffered_bytes = 0;
  GObjectPtr<GSocketListener> listener;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint retry_source = 0;
  guint retry_delay_ms = 0;
  bool told_accept_failure = false;
};

namespace {

using StatePtr = std::shared_ptr<SecondLaunchServer::State>;

// Room for a second launch to queue up behind a burst of other connections.
constexpr int kListenBacklog = 64;
// After a failed accept (no descriptor left, say) the socket stays readable, so an immediate
// retry would spin; the pause grows up to a limit and starts small again after a success.
constexpr guint kFirstRetryMs = 50;
constexpr guint kLongestRetryMs = 2000;
constexpr std::size_t kReadChunk = 4096;

uint8_t act_on(const FrameHeader& frame, std::string_view payload,
               SecondLaunchServer::State& state) {
  if (frame.tag != kSecondLaunchTag || !state.serving) return kAnswerIgnored;
  SecondLaunchRequest request = decode_second_launch(payload);
  // The sender waits for the answer, so its launch ends only after the popup was shown.
  if (state.callback) state.callback(std::move(request.args), std::move(request.cwd));
  return kAnswerHandled;
}

// One connection read asynchronously: header, payload, callback, one answer byte, close. Every
// step can be cut short by the request's deadline, which cancels whatever step is pending.
struct Session {
  GObjectPtr<GSocketConnection> connection;
  StatePtr state;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint deadline = 0;
  std::array<uint8_t, kFrameHeaderSize> header{};
  FrameHeader frame;
  std::string payload;
  std::array<char, kReadChunk> chunk{};
  uint8_t answer = kAnswerIgnored;

  Session(GSocketConnection* accepted, StatePtr shared)
      : connection(GObjectPtr<GSocketConnection>::ref(accepted)), state(std::move(shared)) {
    ++state->open_sessions;
    deadline = g_timeout_add(static_cast<guint>(state->limits.request_deadline.count()),
                             &Session::on_deadline, this);
  }
  ~Session() {
    if (deadline != 0) g_source_remove(deadline);
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    --state->open_sessions;
    state->buffered_bytes -= payload.size();
  }
  GInputStream* in() const { return g_io_stream_get_input_stream(G_IO_STREAM(connection.get())); }
  GOutputStream* out() const {
    return g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  }
  static gboolean on_deadline(gpointer data) {
    auto* session = static_cast<Session*>(data);
    session->deadline = 0;
    g_cancellable_cancel(session->cancellable.get());  // the pending step then ends the session
    return G_SOURCE_REMOVE;
  }
};

void read_payload(Session* session);

void on_answer_written(GObject* stream, GAsyncResult* result, gpointer data) {
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, nullptr);
  delete static_cast<Session*>(data);
}

void respond(Session* session) {
  assert_main_thread();
  session->answer = act_on(session->frame, session->payload, *session->state);
  g_output_stream_write_all_async(session->out(), &session->answer, 1, G_PRIORITY_DEFAULT,
                                  session->cancellable.get(), on_answer_written, session);
}

void on_payload_chunk(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* session = static_cast<Session*>(data);
  const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
  if (count <= 0) {
    delete session;  // ended early, broken or cut off by the deadline
    return;
  }
  session->payload.append(session->chunk.data(), static_cast<std::size_t>(count));
  session->state->buffered_bytes += static_cast<std::size_t>(count);
  if (session->payload.size() == session->frame.length) return respond(session);
  read_payload(session);
}

// The buffer grows with what arrives, never with what the header announces.
void read_payload(Session* session) {
  const std::size_t left = session->frame.length - session->payload.size();
  g_input_stream_read_async(session->in(), session->chunk.data(), std::min(left, kReadChunk),
                            G_PRIORITY_DEFAULT, session->cancellable.get(), on_payload_chunk,
                            session);
}

void on_header(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* session = static_cast<Session*>(data);
  gsize count = 0;
  const gboolean ok =
      g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &count, nullptr);
  const Result<FrameHeader> frame = decode_frame_header(session->header);
  if (!ok || count != kFrameHeaderSize || !frame.ok()) {
    delete session;  // not one of ours: no answer at all
    return;
  }
  session->frame = *frame;
  if (frame->length == 0) return respond(session);
  read_payload(session);
}

// Beyond the cap no connection is kept, but one whose whole request is already there costs
// nothing to serve: that is what a real second launch sends, in one write, right after connecting.
void serve_at_once(GSocketConnection* connection, SecondLaunchServer::State& state) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  std::string bytes;
  std::optional<FrameHeader> frame;
  std::array<char, kReadChunk> chunk{};
  while (!frame || bytes.size() < kFrameHeaderSize + frame->length) {
    const std::size_t wanted =
        frame ? kFrameHeaderSize + frame->length - bytes.size() : kFrameHeaderSize - bytes.size();
    const gssize count = g_socket_receive_with_blocking(
        socket, chunk.data(), std::min(wanted, kReadChunk), FALSE, nullptr, nullptr);
    if (count <= 0) return;  // not all there (or gone): closed without an answer
    bytes.append(chunk.data(), static_cast<std::size_t>(count));
    if (!frame && bytes.size() == kFrameHeaderSize) {
      std::array<uint8_t, kFrameHeaderSize> header{};
      std::copy(bytes.begin(), bytes.end(), header.begin());
      const Result<FrameHeader> decoded = decode_frame_header(header);
      if (!decoded.ok()) return;
      frame = *decoded;
    }
  }
  const uint8_t answer = act_on(*frame, std::string_view(bytes).substr(kFrameHeaderSize), state);
  g_socket_send_with_blocking(socket, reinterpret_cast<const gchar*>(&answer), 1, FALSE, nullptr,
                              nullptr);
}

void take_connection(GSocketConnection* connection, const StatePtr& state) {
  // Only our own user may ask; anyone else is closed on without a word.
  if (state->serving && peer_is_own_user(connection)) {
    if (state->open_sessions < state->limits.max_open_sessions) {
      auto* session = new Session(connection, state);
      g_input_stream_read_all_async(session->in(), session->header.data(), kFrameHeaderSize,
                                    G_PRIORITY_DEFAULT, session->cancellable.get(), on_header,
                                    session);
      return;
    }
    serve_at_once(connection, *state);
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
}

void accept_next(const StatePtr& state);

void on_accepted(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<StatePtr> holder(static_cast<StatePtr*>(data));
  const StatePtr& state = *holder;
  assert_main_thread();
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, &error);
  if (connection == nullptr) {
    const bool stopped =
        !state->serving || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!stopped) {
      if (!state->told_accept_failure) {
        g_log(kSecondLaunchLogDomain, G_LOG_LEVEL_MESSAGE,
              "the single-instance socket cannot accept connections (%s); trying again after a "
              "pause",
              error != nullptr ? error->message : "unknown error");
        state->told_accept_failure = true;
      }
      state->retry_delay_ms = state->retry_delay_ms == 0
                                  ? kFirstRetryMs
                                  : std::min(state->retry_delay_ms * 2, kLongestRetryMs);
      state->retry_source = g_timeout_add_full(
          G_PRIORITY_DEFAULT, state->retry_delay_ms,
          [](gpointer retry) -> gboolean {
            const StatePtr& waiting = *static_cast<StatePtr*>(retry);
            waiting->retry_source = 0;
            if (waiting->serving) accept_next(waiting);
            return G_SOURCE_REMOVE;
          },
          new StatePtr(state), [](gpointer retry) { delete static_cast<StatePtr*>(retry); });
    }
    g_clear_error(&error);
    return;
  }
  state->retry_delay_ms = 0;
  take_connection(connection, state);
  g_object_unref(connection);
  if (state->serving) accept_next(state);
}

void accept_next(const StatePtr& state) {
  g_socket_listener_accept_async(state->listener.get(), state->cancellable.get(), on_accepted,
                                 new StatePtr(state));
}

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

}  // namespace

bool peer_is_own_user(GSocketConnection* connection) {
  const std::optional<uid_t> uid = peer_uid(connection);
  return uid && *uid == ::geteuid();
}

Result<std::unique_ptr<SecondLaunchServer>> SecondLaunchServer::listen(
    const std::filesystem::path& socket_path, Callback callback, Limits limits) {
  auto state = std::make_shared<State>();
  state->callback = std::move(callback);
  state->limits = limits;
  state->listener = GObjectPtr<GSocketListener>(g_socket_listener_new());
  g_socket_listener_set_backlog(state->listener.get(), kListenBacklog);
  GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(socket_path.c_str()));
  GError* error = nullptr;
  if (!g_socket_listener_add_address(state->listener.get(), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    Error failed{"cannot listen on " + socket_path.string() + ": " +
                 (error != nullptr ? error->message : "unknown error")};
    g_clear_error(&error);
    return failed;
  }
  accept_next(state);
  return std::unique_ptr<SecondLaunchServer>(new SecondLaunchServer(std::move(state)));
}

SecondLaunchServer::~SecondLaunchServer() {
  state_->serving = false;
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->retry_source != 0) g_source_remove(state_->retry_source);
  state_->retry_source = 0;
  g_socket_listener_close(state_->listener.get());
}

int SecondLaunchServer::open_sessions() const { return state_->open_sessions; }

std::size_t SecondLaunchServer::buffered_bytes() const { return state_->buffered_bytes; }

}  // namespace rv::host
