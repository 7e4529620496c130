#pragma once

#include <string>

namespace rv::host {

// Name of the script message handler that carries page commands.
inline constexpr const char* kCommandHandlerName = "rvhost";

// The first page API script: creates window.__RV_HOST__ with core.invoke and event.listen. The
// plugins' scripts add their members to it afterwards.
const std::string& core_page_api_script();

}  // namespace rv::host
