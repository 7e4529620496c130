#pragma once

#include <string>

#include "core/platform.h"
#include "core/result.h"

namespace rv {

// Creates one hidden window with its page (app-relative) and logical inner size.
Status create_app_window(App app, const std::string& label, const std::string& page, double width,
                         double height, bool focus);

// The set-up hook, once on the main thread: both windows, the popup's focus listener, the tray
// menu and icon, the live menu items and the first tooltip. Returns the first error that ends it.
Status setup_app(App app);

}  // namespace rv
