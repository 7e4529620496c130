#pragma once

#include "context/window_icon.h"

namespace rv::host {

// The program's icon from the picture embedded in the binary, scaled to the asked size.
class EmbeddedIconStore : public context::IconStore {
 public:
  int system_icon_width() override;
  int system_icon_height() override;
  Result<context::IconBitmaps> load_icon(int width, int height) override;
};

}  // namespace rv::host
