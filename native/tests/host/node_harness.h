#pragma once
// Runs a page API script under node inside a small harness and reads back what the harness
// wrote: the page scripts are plain JavaScript, so node checks them without a web view.
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace rv::host::testing {

inline bool have_node() {
  gchar* node = g_find_program_in_path("node");
  g_free(node);
  return node != nullptr;
}

// The harness gets the script's path and then `args`; its standard output is parsed as JSON.
// Anything short of a clean exit with JSON answers a null value.
inline nlohmann::json run_node_harness(const std::string& harness_source, const std::string& script,
                                       const std::vector<std::string>& args = {}) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "rv-page-api-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  std::ofstream(dir / "harness.js") << harness_source;
  std::ofstream(dir / "script.js") << script;
  const std::string harness = (dir / "harness.js").string();
  const std::string script_path = (dir / "script.js").string();
  std::vector<gchar*> argv{const_cast<gchar*>("node"), const_cast<gchar*>(harness.c_str()),
                           const_cast<gchar*>(script_path.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = -1;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, &out, nullptr, &status, nullptr);
  fs::remove_all(dir);
  nlohmann::json result;
  if (ran && WIFEXITED(status) && WEXITSTATUS(status) == 0 && out != nullptr) {
    result = nlohmann::json::parse(out, nullptr, false);
    if (result.is_discarded()) result = nullptr;
  }
  g_free(out);
  return result;
}

}  // namespace rv::host::testing
