#include "core/autostart.h"

#include <array>

namespace rv {
namespace {

constexpr std::array<AutostartScope, 2> kScopes = {AutostartScope::LocalMachine,
                                                   AutostartScope::CurrentUser};

Error as_error(const StoreError& e) { return Error{e.message}; }

bool holds_entry(AutostartStore& store, AutostartScope scope, bool marked_disabled) {
  std::variant<AutostartEntry, StoreError> read = store.read(scope);
  const auto* entry = std::get_if<AutostartEntry>(&read);
  return entry != nullptr && entry->marked_disabled == marked_disabled;
}

bool missing(AutostartStore& store, AutostartScope scope) {
  std::variant<AutostartEntry, StoreError> read = store.read(scope);
  const auto* error = std::get_if<StoreError>(&read);
  return error != nullptr && error->kind == StoreError::Kind::NotFound;
}

}  // namespace

Result<bool> autostart_is_enabled(AutostartStore& store) {
  bool present = false;
  bool disabled = false;
  for (AutostartScope scope : kScopes) {
    std::variant<AutostartEntry, StoreError> read = store.read(scope);
    if (const auto* error = std::get_if<StoreError>(&read)) {
      if (error->kind == StoreError::Kind::NotFound) continue;
      return as_error(*error);
    }
    present = true;
    disabled = disabled || std::get<AutostartEntry>(read).marked_disabled;
  }
  return present && !disabled;
}

Status autostart_enable(AutostartStore& store) {
  std::optional<StoreError> error = store.write(AutostartScope::LocalMachine);
  if (error && error->kind == StoreError::Kind::AccessDenied) {
    error = store.write(AutostartScope::CurrentUser);
  } else if (!error && holds_entry(store, AutostartScope::CurrentUser, true)) {
    error = store.remove(AutostartScope::CurrentUser);
  }
  if (error) return as_error(*error);
  return Status::success();
}

Status autostart_disable(AutostartStore& store) {
  // Both scopes are tried even when the first fails, so the user's own entry still goes.
  std::optional<StoreError> first_failure;
  bool mask_machine_entry = false;
  for (AutostartScope scope : kScopes) {
    std::optional<StoreError> error;
    if (scope == AutostartScope::CurrentUser && mask_machine_entry) {
      // XDG autostart: a user's entry with Hidden=true hides the machine's one of that name.
      error = store.write_disabled(scope);
    } else {
      error = store.remove(scope);
    }
    if (!error || error->kind == StoreError::Kind::NotFound) continue;
    if (scope == AutostartScope::LocalMachine && error->kind == StoreError::Kind::AccessDenied) {
      // A read-only folder refuses even where there is nothing to remove.
      mask_machine_entry = !missing(store, scope);
      continue;
    }
    if (!first_failure) first_failure = std::move(error);
  }
  if (first_failure) return as_error(*first_failure);
  return Status::success();
}

}  // namespace rv
