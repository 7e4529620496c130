#include "host/app_main.h"

#include <cstdlib>

namespace rv::host {

void app_main(int, char**) { std::exit(0); }

}  // namespace rv::host
