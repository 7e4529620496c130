#include "host/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/single_instance_wire.h"
#include "host/main_thread.h"
#include "host/second_launch_server.h"

namespace rv::host {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kIdentifier = "pl.radiovelkaroth.tray.test";
constexpr const char* kChildDirVariable = "RV_SINGLE_INSTANCE_CHILD_DIR";

HostEnv test_env() { return HostEnv{kIdentifier, "Radio Velkaroth Tray", "/nonexistent"}; }

std::string current_directory() {
  std::array<char, 4096> buffer{};
  return ::getcwd(buffer.data(), buffer.size()) ? buffer.data() : "";
}

// Runs the main context until done() holds; a generous deadline keeps a broken guard from
// hanging the suite (it is a safety net, not a measurement).
void pump_until(const std::function<bool()>& done) {
  bool expired = false;
  const guint deadline = g_timeout_add_seconds(
      60,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(deadline);
  ASSERT_FALSE(expired) << "the main context never got there";
}

// Runs body on another thread while this one serves the main context.
template <typename F>
auto off_main(F body) -> decltype(body()) {
  std::atomic<bool> done{false};
  auto future = std::async(std::launch::async, [&] {
    auto result = body();
    done = true;
    g_main_context_wakeup(nullptr);
    return result;
  });
  pump_until([&] { return done.load(); });
  return future.get();
}

// Connects to path, sends bytes, closes its sending side and reads the one-byte answer: none when
// the peer closed first.
std::optional<uint8_t> raw_exchange(const fs::path& path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  std::optional<uint8_t> answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    ::shutdown(fd, SHUT_WR);  // all is said: the peer sees the end instead of waiting
    uint8_t byte = 0;
    if (::recv(fd, &byte, 1, 0) == 1) answer = byte;
  }
  ::close(fd);
  return answer;
}

int connect_raw(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What a peer that sends its request a byte at a time saw: how many bytes went out before the
// instance closed on it, and the answer if one came.
struct Trickled {
  std::size_t sent = 0;
  std::optional<uint8_t> answer;
};

Trickled trickle(const fs::path& path, const std::string& bytes, std::chrono::milliseconds pause) {
  Trickled seen;
  const int fd = connect_raw(path);
  if (fd < 0) return seen;
  auto heard = [&](int wait_ms) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) return false;
    uint8_t byte = 0;
    if (::recv(fd, &byte, 1, 0) == 1) seen.answer = byte;
    return true;  // the answer, or the end of the connection
  };
  while (seen.sent < bytes.size()) {
    if (::send(fd, &bytes[seen.sent], 1, MSG_NOSIGNAL) != 1) break;
    ++seen.sent;
    if (seen.sent < bytes.size() && heard(static_cast<int>(pause.count()))) break;
  }
  if (seen.sent == bytes.size()) heard(30000);
  ::close(fd);
  return seen;
}

// Takes every free descriptor of this process, so that the next accept fails, until released.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit tight = saved_;
    tight.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest) + 16);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~DescriptorsUsedUp() { release(); }
  void release() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

long resident_bytes() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// The child's wait status, reaped through the main context so that it keeps serving meanwhile.
int wait_for_child(GPid pid) {
  std::optional<int> status;
  g_child_watch_add(
      pid,
      [](GPid child, gint wait_status, gpointer data) {
        *static_cast<std::optional<int>*>(data) = wait_status;
        g_spawn_close_pid(child);
      },
      &status);
  pump_until([&] { return status.has_value(); });
  return status.value_or(-1);
}

bool lock_is_free(const fs::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

struct Received {
  Args args;
  std::string cwd;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    mark_main_thread();
    std::string pattern = (fs::temp_directory_path() / "rv-si-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~SingleInstanceTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  SingleInstancePlugin::Callback recorder() {
    return [this](Args args, std::string cwd) {
      std::lock_guard lock(mutex_);
      received_.push_back({std::move(args), std::move(cwd)});
      events_.push_back("callback");
    };
  }
  SingleInstancePlugin::Options options(std::optional<Args> args = std::nullopt) {
    SingleInstancePlugin::Options o;
    o.runtime_dir = dir_;
    o.args = std::move(args);
    o.end_process = [this] {
      std::lock_guard lock(mutex_);
      events_.push_back("ended");
    };
    return o;
  }
  // A second launch on another thread, while this thread serves the first instance.
  SingleInstancePlugin::Role second_launch(const Args& args) {
    SingleInstancePlugin second(recorder(), options(args));
    const Status status = off_main([&] { return second.initialize(test_env()); });
    EXPECT_TRUE(status.ok());
    return second.role();
  }
  fs::path socket() const { return dir_ / (std::string(kIdentifier) + "-sic"); }
  fs::path lock() const { return dir_ / (std::string(kIdentifier) + "-sim"); }

  fs::path dir_;
  std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<std::string> events_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverAndEndsAfterTheCallbackRan) {
  SingleInstancePlugin first(recorder(), options());
  ASSERT_TRUE(first.initialize(test_env()).ok());
  ASSERT_EQ(first.role(), SingleInstancePlugin::Role::Primary);
  EXPECT_EQ(first.socket_path(), socket());
  EXPECT_FALSE(lock_is_free(lock()));

  struct Case {
    Args sent;
    Args seen;  // as the wire form gives them
  };
  const std::array<Case, 3> cases = {{
      {{"/usr/bin/radio-velkaroth-tray"}, {"/usr/bin/radio-velkaroth-tray"}},
      {{"rvt", "a|b", ""}, {"rvt", "a", "b", ""}},
      {{"rvt", "Łódź", "--x=1 2"}, {"rvt", "Łódź", "--x=1 2"}},
  }};
  for (const Case& c : cases) {
    events_.clear();
    received_.clear();
    EXPECT_EQ(second_launch(c.sent), SingleInstancePlugin::Role::HandedOver);
    ASSERT_EQ(events_, (std::vector<std::string>{"callback", "ended"}));
    EXPECT_EQ(received_[0].args, c.seen);
    EXPECT_EQ(received_[0].cwd, current_directory());
  }
  EXPECT_EQ(first.role(), SingleInstancePlugin::Role::Primary);
}

TEST_F(SingleInstanceTest, AStaleSocketDoesNotStopTheNextStart) {
  // What a crashed instance leaves: a bound socket file nobody listens on, and a free lock.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  std::ofstream(lock()).put('x');

  SingleInstancePlugin first(recorder(), options());
  ASSERT_TRUE(first.initialize(test_env()).ok());
  EXPECT_EQ(first.role(), SingleInstancePlugin::Role::Primary);
  EXPECT_EQ(second_launch({"rvt"}), SingleInstancePlugin::Role::HandedOver);
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(SingleInstanceTest, LockHeldWithoutAnEndpointStartsANormalInstance) {
  std::ofstream(lock()).put('x');
  const int holder = ::open(lock().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  SingleInstancePlugin second(recorder(), options(Args{"rvt"}));
  ASSERT_TRUE(second.initialize(test_env()).ok());
  EXPECT_EQ(second.role(), SingleInstancePlugin::Role::Standalone);
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(socket())) << "a normal instance offers no endpoint";
  ::close(holder);
  EXPECT_TRUE(lock_is_free(lock())) << "and holds no lock";
}

TEST_F(SingleInstanceTest, OtherTagsOversizedAndUnterminatedMessages) {
  SingleInstancePlugin first(recorder(), options());
  ASSERT_TRUE(first.initialize(test_env()).ok());
  struct Case {
    std::string bytes;
    std::optional<uint8_t> answer;
    std::optional<Received> seen;
  };
  const std::array<Case, 5> cases = {{
      {*encode_frame(1543, std::string("/w|a\0", 5)), kAnswerIgnored, std::nullopt},
      {*encode_frame(0, ""), kAnswerIgnored, std::nullopt},
      {*encode_frame(kSecondLaunchTag, "/w|a|b"), kAnswerHandled, Received{{"a", "b"}, "/w"}},
      {*encode_frame(kSecondLaunchTag, ""), kAnswerHandled, Received{{}, ""}},
      // Announces more than the bound: closed on without an answer, nothing read further.
      {std::string("\x00\x00\x06\x06\x7F\xFF\xFF\xFF", 8), std::nullopt, std::nullopt},
  }};
  for (const Case& c : cases) {
    received_.clear();
    const std::optional<uint8_t> answer = off_main([&] { return raw_exchange(socket(), c.bytes); });
    EXPECT_EQ(answer, c.answer);
    ASSERT_EQ(received_.size(), c.seen ? 1u : 0u);
    if (c.seen) {
      EXPECT_EQ(received_[0].args, c.seen->args);
      EXPECT_EQ(received_[0].cwd, c.seen->cwd);
    }
  }
  // A peer that sends half a header and hangs up costs nothing.
  EXPECT_EQ(off_main([&] { return raw_exchange(socket(), std::string("\x00\x00", 2)); }),
            std::nullopt);
  EXPECT_EQ(second_launch({"rvt"}), SingleInstancePlugin::Role::HandedOver);
}

TEST_F(SingleInstanceTest, ExitRemovesTheSocketAndReleasesTheLock) {
  {
    SingleInstancePlugin first(recorder(), options());
    ASSERT_TRUE(first.initialize(test_env()).ok());
    first.on_exit();
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_TRUE(lock_is_free(lock()));
    first.on_exit();  // a second clean-up does nothing
  }
  SingleInstancePlugin next(recorder(), options());
  ASSERT_TRUE(next.initialize(test_env()).ok());
  EXPECT_EQ(next.role(), SingleInstancePlugin::Role::Primary);
}

// A peer may keep each read short and never finish: the deadline counts from the accept.
TEST_F(SingleInstanceTest, ARequestHasOneDeadlineFromItsAccept) {
  SingleInstancePlugin::Options o = options();
  o.limits.request_deadline = std::chrono::milliseconds(1000);
  SingleInstancePlugin first(recorder(), std::move(o));
  ASSERT_TRUE(first.initialize(test_env()).ok());
  const std::string frame = second_launch_frame("/w", {"rvt", std::string(40, 'a')});
  const Trickled seen =
      off_main([&] { return trickle(socket(), frame, std::chrono::milliseconds(200)); });
  EXPECT_LT(seen.sent, frame.size()) << "a request sent a byte at a time was served";
  EXPECT_FALSE(seen.answer.has_value());
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(first.open_sessions(), 0);
  EXPECT_EQ(second_launch({"rvt"}), SingleInstancePlugin::Role::HandedOver);
}

TEST_F(SingleInstanceTest, BeyondTheCapOnlyWholeRequestsAreServed) {
  SingleInstancePlugin::Options o = options();
  o.limits.request_deadline = std::chrono::minutes(5);  // the holders below stay for the test
  SingleInstancePlugin first(recorder(), std::move(o));
  ASSERT_TRUE(first.initialize(test_env()).ok());
  const int cap = SecondLaunchServer::Limits{}.max_open_sessions;
  std::vector<int> holders;
  for (int i = 0; i < cap; ++i) {
    holders.push_back(connect_raw(socket()));
    ASSERT_GE(holders.back(), 0);
    ASSERT_EQ(::send(holders.back(), "\x00\x00", 2, MSG_NOSIGNAL), 2);
  }
  pump_until([&] { return first.open_sessions() == cap; });

  // One more that takes its time is closed on at once, before it could finish.
  const std::string frame = second_launch_frame("/w", {"rvt", std::string(40, 'b')});
  const Trickled slow =
      off_main([&] { return trickle(socket(), frame, std::chrono::milliseconds(100)); });
  EXPECT_LT(slow.sent, frame.size());
  EXPECT_FALSE(slow.answer.has_value());
  EXPECT_TRUE(received_.empty());
  // A request that is there whole when it is taken is served all the same (sent before the
  // instance gets to accept it), and so is a real second launch, which asks until it is taken.
  const int whole = connect_raw(socket());
  const std::string request = second_launch_frame("/w", {"x"});
  ASSERT_EQ(::send(whole, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(off_main([&] {
              uint8_t byte = 0;
              return ::recv(whole, &byte, 1, 0) == 1 ? std::optional<uint8_t>(byte) : std::nullopt;
            }),
            kAnswerHandled);
  ::close(whole);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].args, Args{"x"});
  EXPECT_EQ(second_launch({"rvt"}), SingleInstancePlugin::Role::HandedOver);
  EXPECT_EQ(received_.size(), 2u);
  EXPECT_EQ(first.open_sessions(), cap);

  for (int fd : holders) ::close(fd);
  pump_until([&] { return first.open_sessions() == 0; });
}

TEST_F(SingleInstanceTest, PayloadBuffersGrowWithWhatArrivedNotWithWhatWasAnnounced) {
  SingleInstancePlugin::Options o = options();
  o.limits.request_deadline = std::chrono::minutes(5);
  SingleInstancePlugin first(recorder(), std::move(o));
  ASSERT_TRUE(first.initialize(test_env()).ok());
  const int cap = SecondLaunchServer::Limits{}.max_open_sessions;
  const long before = resident_bytes();
  std::string start =
      encode_frame(kSecondLaunchTag, std::string(kMaxFramePayload, 'c'))->substr(0, 8);
  start += std::string(100, 'c');
  std::vector<int> peers;
  for (int i = 0; i < cap; ++i) {
    peers.push_back(connect_raw(socket()));
    ASSERT_EQ(::send(peers.back(), start.data(), start.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(start.size()));
  }
  pump_until([&] { return first.buffered_bytes() == static_cast<std::size_t>(cap) * 100; });
  // Announced: cap × 1 MiB. Held: what arrived, and the sessions' own small buffers.
  EXPECT_LT(resident_bytes() - before, 8l << 20);
  for (int fd : peers) ::close(fd);
  pump_until([&] { return first.open_sessions() == 0; });
  EXPECT_EQ(first.buffered_bytes(), 0u);
  EXPECT_TRUE(received_.empty());
}

// Out of descriptors the listening socket stays readable while every accept fails: the guard
// pauses instead of trying again at once, says so once, and serves the waiting request later.
TEST_F(SingleInstanceTest, AFailingAcceptPausesAndIsReportedOnce) {
  SingleInstancePlugin first(recorder(), options());
  ASSERT_TRUE(first.initialize(test_env()).ok());
  int reported = 0;
  const guint handler = g_log_set_handler(
      kSecondLaunchLogDomain, G_LOG_LEVEL_MASK,
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
        ++*static_cast<int*>(count);
      },
      &reported);
  const int waiting = connect_raw(socket());
  ASSERT_GE(waiting, 0);
  const std::string frame = second_launch_frame("/w", {"later"});
  ASSERT_EQ(::send(waiting, frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));
  {
    DescriptorsUsedUp used_up;
    int dispatched = 0;
    for (int i = 0; i < 500; ++i) dispatched += g_main_context_iteration(nullptr, FALSE) ? 1 : 0;
    EXPECT_LT(dispatched, 50) << "the failing accept was tried again without a pause";
    EXPECT_EQ(reported, 1);
  }
  const std::optional<uint8_t> answer = off_main([&] {
    uint8_t byte = 0;
    return ::recv(waiting, &byte, 1, 0) == 1 ? std::optional<uint8_t>(byte) : std::nullopt;
  });
  ::close(waiting);
  g_log_remove_handler(kSecondLaunchLogDomain, handler);
  EXPECT_EQ(answer, kAnswerHandled);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].args, Args{"later"});
  EXPECT_EQ(reported, 1);
}

// A second launch that finds the instance too busy to take it (closed on before an answer) asks
// again rather than taking the silence for an answer.
TEST_F(SingleInstanceTest, ASecondLaunchClosedOnWithoutAnAnswerAsksAgain) {
  std::ofstream(lock()).put('x');
  const int holder = ::open(lock().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  // A stand-in for a busy instance: it closes on the first two, answers the third.
  auto instance = std::async(std::launch::async, [&] {
    std::vector<std::string> heard;
    for (int i = 0; i < 3; ++i) {
      pollfd ready{listener, POLLIN, 0};
      if (::poll(&ready, 1, 30000) != 1) break;  // a launch that gave up comes no more
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) break;
      if (i == 2) {
        std::string bytes(4096, '\0');
        const ssize_t n = ::recv(peer, bytes.data(), bytes.size(), 0);
        heard.push_back(bytes.substr(0, n > 0 ? n : 0));
        ::send(peer, &kAnswerHandled, 1, MSG_NOSIGNAL);
      }
      ::close(peer);
    }
    return heard;
  });
  SingleInstancePlugin second(recorder(), options(Args{"rvt"}));
  ASSERT_TRUE(second.initialize(test_env()).ok());
  EXPECT_EQ(second.role(), SingleInstancePlugin::Role::HandedOver);
  const std::vector<std::string> heard = instance.get();
  ASSERT_EQ(heard.size(), 1u) << "the launch gave up after being closed on";
  EXPECT_EQ(heard[0], second_launch_frame(current_directory(), {"rvt"}));
  ::close(listener);
  ::close(holder);
}

// A running instance that never takes the request: one that closes on every connection, and one
// whose queue of connections is full. The launch gives up at the end of its answer time and ends
// with the reason; it does not start beside the instance.
TEST_F(SingleInstanceTest, ALaunchTheRunningInstanceNeverTakesEndsWithTheReason) {
  std::ofstream(lock()).put('x');
  const int holder = ::open(lock().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  for (const bool queue_full : {false, true}) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::array<int, 2> stop{};
    ASSERT_EQ(::pipe2(stop.data(), O_CLOEXEC), 0);
    std::vector<int> queued;
    std::future<void> instance;
    if (queue_full) {
      // Nobody accepts: once the queue holds what it can, every further connection is refused.
      for (int fd; (fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) >= 0;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          ::close(fd);
          break;
        }
        queued.push_back(fd);
      }
    } else {
      instance = std::async(std::launch::async, [&] {
        for (;;) {
          std::array<pollfd, 2> ready{{{listener, POLLIN, 0}, {stop[0], POLLIN, 0}}};
          if (::poll(ready.data(), ready.size(), -1) < 0 || ready[1].revents != 0) return;
          const int peer = ::accept(listener, nullptr, nullptr);
          if (peer >= 0) ::close(peer);
        }
      });
    }
    SingleInstancePlugin::Options o = options(Args{"rvt"});
    o.answer_timeout_seconds = 1;
    SingleInstancePlugin second(recorder(), std::move(o));
    const Status status = second.initialize(test_env());
    ::close(stop[1]);
    if (instance.valid()) instance.get();
    ASSERT_FALSE(status.ok()) << queue_full;
    EXPECT_EQ(status.error().message,
              "another instance of Radio Velkaroth Tray is running but did not take the request "
              "within 1 s");
    EXPECT_EQ(second.role(), SingleInstancePlugin::Role::Uninitialized);
    EXPECT_TRUE(events_.empty()) << "neither handed over nor ended";
    for (int fd : queued) ::close(fd);
    ::close(stop[0]);
    ::close(listener);
    ::unlink(socket().c_str());
  }
  EXPECT_FALSE(lock_is_free(lock())) << "still the first instance's";
  ::close(holder);
}

// The runtime folder holds the lock and the socket only when it is private to this user, as the
// folder made in its stead is; otherwise that private folder is used.
TEST_F(SingleInstanceTest, OnlyAPrivateRuntimeFolderIsUsed) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::array<Saved, 2> saved{{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", std::nullopt}}};
  for (Saved& v : saved) {
    if (const char* value = std::getenv(v.name)) v.value = value;
  }
  const fs::path temporary = dir_ / "tmp";
  fs::create_directory(temporary);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  const fs::path fallback =
      temporary / (std::string(kIdentifier) + "-" + std::to_string(::geteuid()));
  const fs::path own = dir_ / "own";
  fs::create_directory(own);
  ::chmod(own.c_str(), 0700);
  struct Case {
    const char* name;
    mode_t mode;
    bool link = false;
    bool other_owner = false;
    bool used = false;
  };
  const std::array<Case, 7> cases = {{
      {"run-0700", 0700, false, false, true},
      {"run-0777", 0777},
      {"run-1777", 01777},
      {"run-0750", 0750},
      {"run-0701", 0701},
      {"run-link", 0700, true},
      {"run-other", 0700, false, true},
  }};
  for (const Case& c : cases) {
    const fs::path runtime = dir_ / c.name;
    if (c.link) {
      fs::create_directory_symlink(own, runtime);
    } else {
      fs::create_directory(runtime);
      ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
    }
    if (c.other_owner && (::geteuid() != 0 || ::chown(runtime.c_str(), 65534, 65534) != 0)) {
      continue;  // only root can give a folder to another user
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const Result<fs::path> dir = single_instance_dir(kIdentifier);
    ASSERT_TRUE(dir.ok()) << c.name << ": " << dir.error().message;
    EXPECT_EQ(*dir, c.used ? runtime : fallback) << c.name;
  }
  for (const Saved& v : saved) {
    if (v.value) {
      ::setenv(v.name, v.value->c_str(), 1);
    } else {
      ::unsetenv(v.name);
    }
  }
}

// Another user's connection. Only a process that can change its user id can try: as root, a
// child turns into nobody and connects; as anyone else the case cannot be built and is skipped.
TEST_F(SingleInstanceTest, AnotherUsersRequestIsClosedWithoutAction) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // the real folders are 0700: this opens the door
  SingleInstancePlugin first(recorder(), options());
  ASSERT_TRUE(first.initialize(test_env()).ok());
  ASSERT_EQ(::chmod(socket().c_str(), 0777), 0);
  const std::string frame = second_launch_frame("/w", {"rvt"});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(raw_exchange(socket(), frame).has_value() ? 1 : 0);
  }
  const int status = wait_for_child(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(received_.empty());
}

// A real second process that ends with _Exit(0) once the running instance answered.
TEST_F(SingleInstanceTest, ASecondProcessEndsWithStatusZero) {
  SingleInstancePlugin first(recorder(), options());
  ASSERT_TRUE(first.initialize(test_env()).ok());
  const std::string filter = "--gtest_filter=SingleInstanceChild.ActsAsSecondLaunch";
  gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"), const_cast<gchar*>(filter.c_str()),
                   nullptr};
  gchar** envp = g_environ_setenv(g_get_environ(), kChildDirVariable, dir_.c_str(), TRUE);
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(dir_.c_str(), argv, envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                            &pid, &error))
      << (error ? error->message : "");
  g_strfreev(envp);
  const int status = wait_for_child(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].cwd, fs::canonical(dir_).string());
  ASSERT_EQ(received_[0].args.size(), 2u);
  EXPECT_EQ(received_[0].args[1], filter);
}

// The body of the second process above; does nothing when run on its own.
TEST(SingleInstanceChild, ActsAsSecondLaunch) {
  const char* dir = std::getenv(kChildDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "only run as the child of ASecondProcessEndsWithStatusZero";
  SingleInstancePlugin::Options options;
  options.runtime_dir = fs::path(dir);
  SingleInstancePlugin second([](Args, std::string) {}, options);
  const Status status = second.initialize(test_env());
  // Reaching this line means the process was not ended: the parent sees the failure.
  ADD_FAILURE() << "still running, role " << static_cast<int>(second.role())
                << (status.ok() ? "" : status.error().message);
}

}  // namespace
}  // namespace rv::host
