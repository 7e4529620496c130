#include "host/script_engine.h"

#include <JavaScriptCore/JavaScript.h>
#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace rv::host {
namespace {

int threads_named(const std::string& prefix) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) ++count;
  }
  closedir(tasks);
  return count;
}

int marking_helper_threads() { return threads_named("HeapHelper"); }

// Runs a function hot enough for the engine's optimising compiler.
void run_a_hot_script() {
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  JSStringRef script = JSStringCreateWithUTF8CString(
      "function step(x) { return x * 2 + 1; } var total = 0; "
      "for (let i = 0; i < 3000000; i++) total += step(i); total");
  JSEvaluateScript(context, script, nullptr, nullptr, 0, nullptr);
  JSStringRelease(script);
  JSGlobalContextRelease(context);
}

// Collects a heap that is worth marking and answers how many helper threads marked it.
int helpers_after_a_collection() {
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  JSStringRef script = JSStringCreateWithUTF8CString(
      "var kept = []; for (let i = 0; i < 200000; i++) kept.push({ i, text: 'x' + i }); "
      "kept.length");
  for (int round = 0; round < 2; ++round) {
    JSEvaluateScript(context, script, nullptr, nullptr, 0, nullptr);
    JSGarbageCollect(context);
  }
  JSStringRelease(script);
  const int helpers = marking_helper_threads();
  JSGlobalContextRelease(context);
  return helpers;
}

// The engine reads its settings once per process, so each case runs in a fresh one.
TEST(ScriptEngine, CollectionsWakeNoMarkingHelpers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_unsetenv("JSC_numberOfGCMarkers");
        configure_script_engine();
        std::exit(helpers_after_a_collection() == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The engine reports each optimised compilation on standard error when asked to; a hot script
// is compiled by the first compiler only. The engine's defaults show the script is hot enough.
TEST(ScriptEngine, HotScriptsAreNotOptimised) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "configured" : "engine defaults");
    EXPECT_EXIT(
        {
          g_unsetenv("JSC_useDFGJIT");
          g_setenv("JSC_reportDFGCompileTimes", "true", TRUE);
          if (configured) configure_script_engine();
          run_a_hot_script();
          std::fputs("script done\n", stderr);
          std::exit(0);
        },
        testing::ExitedWithCode(0), configured ? "^script done\n$" : "using DFG");
  }
}

TEST(ScriptEngine, KeepsAValueAlreadySet) {
  g_setenv("JSC_numberOfGCMarkers", "3", TRUE);
  configure_script_engine();
  EXPECT_STREQ(g_getenv("JSC_numberOfGCMarkers"), "3");
  g_unsetenv("JSC_numberOfGCMarkers");
}

}  // namespace
}  // namespace rv::host
