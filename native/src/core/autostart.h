#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/result.h"

namespace rv {

// Where a start-with-system entry can live: for every user of the machine, or for this user.
enum class AutostartScope { LocalMachine, CurrentUser };

struct StoreError {
  enum class Kind {
    NotFound,      // the entry or its folder does not exist
    AccessDenied,  // the store refused for lack of rights
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;
};

// An entry as the store holds it.
struct AutostartEntry {
  // The desktop's start-up settings turned this entry off (the approval marker).
  bool marked_disabled = false;
};

// The start-up registration of the program under one name, in both scopes. A fresh write
// carries no disabled marker: writing an entry also approves it in that scope.
class AutostartStore {
 public:
  virtual ~AutostartStore() = default;
  virtual std::variant<AutostartEntry, StoreError> read(AutostartScope scope) = 0;
  // Creates or replaces the entry (and its folder when missing).
  virtual std::optional<StoreError> write(AutostartScope scope) = 0;
  // Creates or replaces the entry marked disabled: in the user's scope it turns off an entry of
  // the same name that the machine's scope holds and this user cannot remove.
  virtual std::optional<StoreError> write_disabled(AutostartScope scope) = 0;
  virtual std::optional<StoreError> remove(AutostartScope scope) = 0;
};

// True when an entry exists in either scope and no scope's entry is marked disabled. A missing
// entry marks nothing; any other failure of the store is an error.
Result<bool> autostart_is_enabled(AutostartStore& store);

// Writes the entry for the whole machine, or for this user when the machine's location refuses
// for lack of rights; any other failure is an error. A user's entry marked disabled would still
// turn a new machine entry off, so it goes.
Status autostart_enable(AutostartStore& store);

// Removes the entry from both scopes. Missing entries are no error, nor is refused access at
// the machine's location; any other failure is. A machine entry that cannot be removed is
// turned off for this user by a user entry marked disabled in its place.
Status autostart_disable(AutostartStore& store);

}  // namespace rv
