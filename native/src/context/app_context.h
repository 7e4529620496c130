#pragma once

#include <cstddef>
#include <optional>

#include "context/app_config.h"
#include "context/embedded_pages.h"
#include "context/page_permissions.h"
#include "context/window_icon.h"
#include "core/platform.h"

namespace rv::context {

inline constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// The fixed record the application is built from; read-only once made.
struct AppContext {
  AppConfiguration config;
  PackageInformation package;
  std::optional<Image> default_window_icon;
  const EmbeddedPageTable* pages = nullptr;
  PagePermissionTable permissions;
};

// Builds the whole record. A failure to load the icon is dropped and leaves it absent; a
// permission table that does not resolve is an error.
Result<AppContext> generated_context(const EmbeddedPageTable& pages, IconStore& icons);

// Runs generated_context on a thread of its own with an 8 MiB stack and waits for it. A thread
// that cannot be started is a fatal stop ("unable to create thread with 8MiB stack").
AppContext build_context_on_thread(const EmbeddedPageTable& pages, IconStore& icons);

}  // namespace rv::context
