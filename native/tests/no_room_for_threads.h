#pragma once

// Makes the system refuse every new thread of this process from here on: the address space is
// capped just above what is mapped already, so no thread stack fits. Meant for the child of a
// death test, where the cap ends with the child.

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#define RV_ADDRESS_SPACE_IS_RESERVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RV_ADDRESS_SPACE_IS_RESERVED 1
#endif
#endif

namespace rv::testing {

// A sanitizer reserves terabytes of shadow memory up front, so there the cap cannot be set.
inline bool can_refuse_threads() {
#ifdef RV_ADDRESS_SPACE_IS_RESERVED
  return false;
#else
  return true;
#endif
}

inline void leave_no_room_for_new_threads() {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit cap{mapped + (1u << 20), mapped + (1u << 20)};
  ::setrlimit(RLIMIT_AS, &cap);
}

}  // namespace rv::testing
