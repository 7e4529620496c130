#include "context/app_context.h"

#include <pthread.h>

#include <cstring>

#include "core/fatal.h"

namespace rv::context {

Result<AppContext> generated_context(const EmbeddedPageTable& pages, IconStore& icons) {
  AppContext context;
  auto permissions = build_page_permission_table();
  if (!permissions) return permissions.error();
  context.permissions = std::move(*permissions);
  context.config = app_configuration();
  context.package = package_information();
  if (auto icon = load_default_window_icon(icons)) context.default_window_icon = std::move(*icon);
  context.pages = &pages;
  return context;
}

namespace {
struct ThreadJob {
  const EmbeddedPageTable* pages;
  IconStore* icons;
  std::optional<Result<AppContext>> result;
};
}  // namespace

AppContext build_context_on_thread(const EmbeddedPageTable& pages, IconStore& icons) {
  ThreadJob job{&pages, &icons, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  // std::thread cannot choose its stack size; the context build gets a generous one.
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    fatal_stop("unable to create thread with 8MiB stack", std::strerror(rc));
  }
  if (int rc = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK); rc != 0) {
    fatal_stop("unable to create thread with 8MiB stack", std::strerror(rc));
  }
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<ThreadJob*>(arg);
        j->result = generated_context(*j->pages, *j->icons);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_stop("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result) fatal_stop("building the application context failed");
  if (!job.result->ok()) fatal_stop(job.result->error().message);
  return std::move(job.result->value());
}

}  // namespace rv::context
