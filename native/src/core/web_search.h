#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace rv {

Result<std::string> build_search_url(std::string_view service, std::string_view query);
std::string station_home_url();

}  // namespace rv
