#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace rv {

void fatal_stop(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

void fatal_stop(std::string_view message, std::string_view description) {
  std::string text(message);
  if (!description.empty()) {
    text += ": ";
    text += description;
  }
  fatal_stop(text);
}

}  // namespace rv
