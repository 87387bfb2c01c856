// desktop_place.h  The program's place among its instances open on this desktop, from which
// its window cascades: the lowest place that no other instance holds.
#pragma once
#include "platform/drivers/unique_fd.h"

namespace app {

class DesktopPlace {
  public:
    // Takes the lowest free place, held for as long as the object lives.
    DesktopPlace();
    // 0 for the first instance, 1 for a second open beside it, ...
    int index() const { return index_; }

  private:
    int index_ = 0;
    platform::drivers::UniqueFd lock_;
};

} // namespace app
