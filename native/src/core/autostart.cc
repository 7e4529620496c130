#include "core/autostart.h"

#include <array>

namespace rv {
namespace {

constexpr std::array<AutostartScope, 2> kScopes = {AutostartScope::LocalMachine,
                                                   AutostartScope::CurrentUser};

Error as_error(const StoreError& e) { return Error{e.message}; }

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
  }
  if (error) return as_error(*error);
  return Status::success();
}

Status autostart_disable(AutostartStore& store) {
  // Both scopes are tried even when the first fails, so the user's own entry still goes.
  std::optional<StoreError> first_failure;
  for (AutostartScope scope : kScopes) {
    std::optional<StoreError> error = store.remove(scope);
    if (!error || error->kind == StoreError::Kind::NotFound) continue;
    if (scope == AutostartScope::LocalMachine && error->kind == StoreError::Kind::AccessDenied) {
      continue;
    }
    if (!first_failure) first_failure = std::move(error);
  }
  if (first_failure) return as_error(*first_failure);
  return Status::success();
}

}  // namespace rv
