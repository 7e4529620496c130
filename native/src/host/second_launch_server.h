#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace rv::host {

// Where the server says, once, that it cannot take connections for a while.
inline constexpr char kSecondLaunchLogDomain[] = "radio-velkaroth-tray";

// The running instance's end of the single-instance socket: it takes one framed request per
// connection from peers of our own user, calls back on the main thread for a second launch, and
// answers one byte. Other processes of the same user can connect too, so nothing they do may
// exhaust the instance: each request has one deadline from its accept, only so many are open at
// once (a complete request that arrives beyond the cap is still served on the spot, so a real
// second launch gets through a flood), buffers grow only with bytes that arrived, and a failing
// accept is retried after a pause instead of at once.
class SecondLaunchServer {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

  struct Limits {
    std::chrono::milliseconds request_deadline{5000};  // from accept to the answer
    int max_open_sessions = 32;
  };

  // Listens on socket_path (which must not exist) until the server is destroyed.
  static Result<std::unique_ptr<SecondLaunchServer>> listen(
      const std::filesystem::path& socket_path, Callback callback, Limits limits);
  ~SecondLaunchServer();
  SecondLaunchServer(const SecondLaunchServer&) = delete;
  SecondLaunchServer& operator=(const SecondLaunchServer&) = delete;

  // Connections read asynchronously right now, and the payload bytes they hold so far.
  int open_sessions() const;
  std::size_t buffered_bytes() const;

  struct State;  // shared with the connections it serves

 private:
  explicit SecondLaunchServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Whether the peer runs as this process's user (SO_PEERCRED); false when it cannot be told.
bool peer_is_own_user(GSocketConnection* connection);

}  // namespace rv::host
