#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/gobject_ptr.h"
#include "host/plugin.h"
#include "host/second_launch_server.h"

namespace rv::host {

// The single-instance guard. The first instance holds an exclusive lock on "<identifier>-sim"
// for its whole life and serves the Unix socket "<identifier>-sic" beside it; a later launch
// finds the lock held, hands its working directory and arguments over the socket, waits until
// the running instance has acted on them and ends with status 0; when the instance is there but
// does not take the request within the answer time, the launch fails with the reason instead.
// The lock, not the socket file, tells whether an instance runs: a socket left by a crashed
// instance is removed and replaced.
class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

  struct Options {
    // The folder of the lock and the socket. Default: $XDG_RUNTIME_DIR when it is private to
    // this user, else a private 0700 folder "<identifier>-<uid>" in the temporary folder.
    std::optional<std::filesystem::path> runtime_dir;
    // What a second launch sends. Default: this process's command line.
    std::optional<std::vector<std::string>> args;
    // Ends a second launch after the hand-over. Default: std::_Exit(0), touching nothing else.
    std::function<void()> end_process;
    // How long a second launch keeps trying to reach the running instance and hear its answer.
    int answer_timeout_seconds = 30;
    // What the running instance grants the connections it serves.
    SecondLaunchServer::Limits limits;
  };

  enum class Role {
    Uninitialized,
    Primary,     // holds the lock and serves the socket
    HandedOver,  // gave its request to the running instance (end_process did not end it)
    Standalone,  // the lock is held but no socket is there: runs without lock and socket
  };
  // How one attempt to hand a second launch over ended. Busy: the instance is there but closed
  // on the request, or let nobody in; a launch still busy at the end of its answer time ends
  // with an error instead of starting a second instance beside the first.
  enum class Delivery { kHandled, kNobodyListens, kBusy };

  explicit SingleInstancePlugin(Callback on_second_instance);
  SingleInstancePlugin(Callback on_second_instance, Options options);
  ~SingleInstancePlugin() override;

  std::string name() const override { return "single-instance"; }
  Status initialize(const HostEnv& env) override;
  void on_exit() override;

  Role role() const { return role_; }
  std::filesystem::path socket_path() const { return socket_path_; }
  std::filesystem::path lock_path() const { return lock_path_; }
  // What the running instance is reading right now (Primary only).
  int open_sessions() const { return server_ ? server_->open_sessions() : 0; }
  std::size_t buffered_bytes() const { return server_ ? server_->buffered_bytes() : 0; }

 private:
  Status serve();
  Delivery hand_over();
  void release();

  Options options_;
  Callback callback_;
  Role role_ = Role::Uninitialized;
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  std::unique_ptr<SecondLaunchServer> server_;
};

// The folder for the guard's files: a directory of ours, no access for group or others, not a
// link. $XDG_RUNTIME_DIR when it is set to an absolute path and is such a folder, else one made
// (or checked) in the temporary folder. An error when no such folder can be had.
Result<std::filesystem::path> single_instance_dir(std::string_view identifier);

// This process's arguments, as /proc/self/cmdline holds them.
std::vector<std::string> own_command_line();

}  // namespace rv::host
