#include "core/autostart.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rv {
namespace {

using Kind = StoreError::Kind;
using Scope = AutostartScope;

// A store with one slot per scope; each operation can be made to fail per scope.
class FakeStore : public AutostartStore {
 public:
  struct Slot {
    std::optional<AutostartEntry> entry;
    std::optional<Kind> read_fails, write_fails, remove_fails;
  };
  std::map<Scope, Slot> slots{{Scope::LocalMachine, {}}, {Scope::CurrentUser, {}}};
  std::vector<std::string> calls;

  std::variant<AutostartEntry, StoreError> read(Scope scope) override {
    calls.push_back("read " + name(scope));
    Slot& slot = slots[scope];
    if (slot.read_fails) return StoreError{*slot.read_fails, "read failed"};
    if (!slot.entry) return StoreError{Kind::NotFound, "no entry"};
    return *slot.entry;
  }
  std::optional<StoreError> write(Scope scope) override {
    calls.push_back("write " + name(scope));
    Slot& slot = slots[scope];
    if (slot.write_fails) return StoreError{*slot.write_fails, "write failed"};
    slot.entry = AutostartEntry{};
    return std::nullopt;
  }
  std::optional<StoreError> write_disabled(Scope scope) override {
    calls.push_back("write disabled " + name(scope));
    Slot& slot = slots[scope];
    if (slot.write_fails) return StoreError{*slot.write_fails, "write failed"};
    slot.entry = AutostartEntry{true};
    return std::nullopt;
  }
  std::optional<StoreError> remove(Scope scope) override {
    calls.push_back("remove " + name(scope));
    Slot& slot = slots[scope];
    if (slot.remove_fails) return StoreError{*slot.remove_fails, "remove failed"};
    if (!slot.entry) return StoreError{Kind::NotFound, "no entry"};
    slot.entry.reset();
    return std::nullopt;
  }

 private:
  static std::string name(Scope scope) { return scope == Scope::LocalMachine ? "machine" : "user"; }
};

// Not enabled yet, no rights at the machine's location (the usual desktop user).
FakeStore user_without_rights() {
  FakeStore store;
  store.slots[Scope::LocalMachine].write_fails = Kind::AccessDenied;
  store.slots[Scope::LocalMachine].remove_fails = Kind::AccessDenied;
  return store;
}

TEST(Autostart, EnableWritesTheMachineEntryWhenAllowedElseTheUsers) {
  FakeStore admin;
  ASSERT_TRUE(autostart_enable(admin).ok());
  EXPECT_EQ(admin.calls, (std::vector<std::string>{"write machine", "read user"}));
  EXPECT_TRUE(admin.slots[Scope::LocalMachine].entry.has_value());
  EXPECT_FALSE(admin.slots[Scope::CurrentUser].entry.has_value());
  EXPECT_TRUE(*autostart_is_enabled(admin));

  FakeStore user = user_without_rights();
  ASSERT_TRUE(autostart_enable(user).ok());
  EXPECT_EQ(user.calls, (std::vector<std::string>{"write machine", "write user"}));
  EXPECT_TRUE(user.slots[Scope::CurrentUser].entry.has_value());
  EXPECT_TRUE(*autostart_is_enabled(user));
}

TEST(Autostart, EnableFailsOnAnyOtherRefusal) {
  struct Case {
    std::optional<Kind> machine, user;
  };
  const std::array<Case, 3> cases = {{
      {Kind::Other, std::nullopt},  // not a question of rights: no fallback
      {Kind::AccessDenied, Kind::AccessDenied},
      {Kind::AccessDenied, Kind::Other},
  }};
  for (const Case& c : cases) {
    FakeStore store;
    store.slots[Scope::LocalMachine].write_fails = c.machine;
    store.slots[Scope::CurrentUser].write_fails = c.user;
    const Status status = autostart_enable(store);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "write failed");
    EXPECT_FALSE(store.slots[Scope::CurrentUser].entry.has_value());
  }
}

TEST(Autostart, DisableRemovesBothAndExcusesMissingEntriesAndMachineRefusal) {
  FakeStore user = user_without_rights();
  user.slots[Scope::CurrentUser].entry = AutostartEntry{};
  ASSERT_TRUE(autostart_disable(user).ok());
  EXPECT_EQ(user.calls,
            (std::vector<std::string>{"remove machine", "read machine", "remove user"}));
  EXPECT_FALSE(*autostart_is_enabled(user));

  FakeStore nothing_there;
  EXPECT_TRUE(autostart_disable(nothing_there).ok());

  FakeStore both;
  both.slots[Scope::LocalMachine].entry = AutostartEntry{};
  both.slots[Scope::CurrentUser].entry = AutostartEntry{true};
  ASSERT_TRUE(autostart_disable(both).ok());
  EXPECT_FALSE(both.slots[Scope::LocalMachine].entry || both.slots[Scope::CurrentUser].entry);
}

TEST(Autostart, AMachineEntryTheUserCannotRemoveIsTurnedOffForTheUser) {
  FakeStore user = user_without_rights();
  user.slots[Scope::LocalMachine].entry = AutostartEntry{};
  ASSERT_TRUE(*autostart_is_enabled(user));
  user.calls.clear();
  ASSERT_TRUE(autostart_disable(user).ok());
  EXPECT_EQ(user.calls,
            (std::vector<std::string>{"remove machine", "read machine", "write disabled user"}));
  EXPECT_TRUE(user.slots[Scope::LocalMachine].entry.has_value()) << "the machine's entry stays";
  EXPECT_FALSE(*autostart_is_enabled(user));
  // Switched on again, the user's entry is an approving one.
  ASSERT_TRUE(autostart_enable(user).ok());
  EXPECT_TRUE(*autostart_is_enabled(user));
  ASSERT_TRUE(autostart_disable(user).ok());
  EXPECT_FALSE(*autostart_is_enabled(user));

  // A mask that cannot be written is the error of the switch.
  FakeStore stuck = user_without_rights();
  stuck.slots[Scope::LocalMachine].entry = AutostartEntry{};
  stuck.slots[Scope::CurrentUser].write_fails = Kind::Other;
  EXPECT_FALSE(autostart_disable(stuck).ok());
  EXPECT_TRUE(*autostart_is_enabled(stuck));
}

TEST(Autostart, EnablingForTheMachineTakesAwayTheUsersDisabledEntry) {
  FakeStore admin;
  admin.slots[Scope::LocalMachine].entry = AutostartEntry{};
  admin.slots[Scope::CurrentUser].entry = AutostartEntry{true};
  ASSERT_FALSE(*autostart_is_enabled(admin));
  ASSERT_TRUE(autostart_enable(admin).ok());
  EXPECT_FALSE(admin.slots[Scope::CurrentUser].entry.has_value());
  EXPECT_TRUE(*autostart_is_enabled(admin));
}

TEST(Autostart, DisableReportsOtherFailuresAfterTryingBothScopes) {
  struct Case {
    std::optional<Kind> machine, user;
    bool user_entry_removed;
  };
  const std::array<Case, 3> cases = {{
      {Kind::Other, std::nullopt, true},
      {std::nullopt, Kind::AccessDenied, false},  // only the machine's refusal is excused
      {std::nullopt, Kind::Other, false},
  }};
  for (const Case& c : cases) {
    FakeStore store;
    store.slots[Scope::CurrentUser].entry = AutostartEntry{};
    store.slots[Scope::LocalMachine].remove_fails = c.machine;
    store.slots[Scope::CurrentUser].remove_fails = c.user;
    const Status status = autostart_disable(store);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "remove failed");
    EXPECT_EQ(store.slots[Scope::CurrentUser].entry.has_value(), !c.user_entry_removed);
  }
}

TEST(Autostart, IsEnabledFollowsEntriesAndTheirApprovalMarkers) {
  struct Case {
    std::optional<AutostartEntry> machine, user;
    bool enabled;
  };
  const AutostartEntry on{false};
  const AutostartEntry off{true};
  const std::array<Case, 8> cases = {{
      {std::nullopt, std::nullopt, false},
      {on, std::nullopt, true},
      {std::nullopt, on, true},
      {on, on, true},
      {off, std::nullopt, false},
      {std::nullopt, off, false},
      {on, off, false},  // the user's start-up settings turned the machine's entry off
      {off, on, false},
  }};
  for (const Case& c : cases) {
    FakeStore store;
    store.slots[Scope::LocalMachine].entry = c.machine;
    store.slots[Scope::CurrentUser].entry = c.user;
    const Result<bool> enabled = autostart_is_enabled(store);
    ASSERT_TRUE(enabled.ok());
    EXPECT_EQ(*enabled, c.enabled);
  }
}

TEST(Autostart, IsEnabledIsAnErrorWhenAQueryFailsForAnyReasonButAMissingEntry) {
  struct Case {
    std::optional<Kind> machine, user;
  };
  const std::array<Case, 4> cases = {{
      {Kind::Other, std::nullopt},
      {std::nullopt, Kind::AccessDenied},
      {Kind::AccessDenied, std::nullopt},
      {Kind::Other, Kind::Other},  // both queries failing
  }};
  for (const Case& c : cases) {
    FakeStore store;
    store.slots[Scope::CurrentUser].entry = AutostartEntry{};
    store.slots[Scope::LocalMachine].read_fails = c.machine;
    store.slots[Scope::CurrentUser].read_fails = c.user;
    const Result<bool> enabled = autostart_is_enabled(store);
    ASSERT_FALSE(enabled.ok());
    EXPECT_EQ(enabled.error().message, "read failed");
  }
}

TEST(Autostart, EnablingReplacesAnEntryTheDesktopMarkedDisabledInTheSameScope) {
  FakeStore user = user_without_rights();
  user.slots[Scope::CurrentUser].entry = AutostartEntry{true};
  ASSERT_FALSE(*autostart_is_enabled(user));
  ASSERT_TRUE(autostart_enable(user).ok());
  EXPECT_TRUE(*autostart_is_enabled(user));
}

}  // namespace
}  // namespace rv
