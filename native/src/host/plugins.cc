#include "host/plugins.h"

#include "host/application.h"

namespace rv::host {

void register_plugins(Application& app) { (void)app; }

}  // namespace rv::host
