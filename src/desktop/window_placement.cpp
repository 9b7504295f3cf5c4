/*
 * Decides whether a window's place is the one last sent or the one the server reports. sent() and
 * showing() start a watch, look() drives it to an end, and read() answers the sent place until
 * then. While on_its_way_ is true place_ holds a value, so look() and read() dereference it
 * unchecked; a new way to start a watch must keep that.
 */
#include "desktop/window_placement.h"

#include <utility>

namespace velorin::desktop {

WindowPlacement::WindowPlacement(SamePlace same) : same_(std::move(same)) {}

void WindowPlacement::start_watch() {
  on_its_way_ = true;
  looks_ = 0;
  settled_ = 0;
  resends_ = 0;
  last_seen_.reset();
}

void WindowPlacement::end_watch() {
  on_its_way_ = false;
  last_seen_.reset();
}

// A place seen on screen replaces the known one unless it is that place as the scale factor lets the
// window stand there.
void WindowPlacement::take_seen(std::optional<PhysicalPosition> seen) {
  // An equivalent place is ignored so that scale rounding does not replace the exact one.
  if (seen && !(place_ && same_(*seen, *place_))) place_ = seen;
}

void WindowPlacement::sent(PhysicalPosition place) {
  place_ = place;
  placed_ = true;
  start_watch();
}

std::optional<PhysicalPosition> WindowPlacement::showing() {
  placed_ = true;
  if (place_) start_watch();
  return place_;
}

void WindowPlacement::hidden(std::optional<PhysicalPosition> seen) {
  if (!on_its_way_) take_seen(seen);
  end_watch();
}

void WindowPlacement::dragging() { end_watch(); }

void WindowPlacement::dropped(PhysicalPosition seen) {
  place_ = seen;
  placed_ = true;
  end_watch();
}

std::optional<PhysicalPosition> WindowPlacement::read(std::optional<PhysicalPosition> seen) {
  if (on_its_way_) {
    if (seen && same_(*seen, *place_)) end_watch();
    return place_;
  }
  take_seen(seen);
  return place_;
}

WindowPlacement::Look WindowPlacement::look(std::optional<PhysicalPosition> seen) {
  if (!on_its_way_) return Look::ended;
  if (++looks_ > PLACEMENT_MAX_LOOKS) {
    end_watch();
    return Look::gave_up;
  }
  if (!seen) return Look::watching;  // still being mapped
  if (same_(*seen, *place_)) {
    end_watch();
    return Look::arrived;
  }
  if (seen != last_seen_) {
    last_seen_ = seen;
    settled_ = 0;
    return Look::watching;
  }
  // The first look at a place counts 0. A window visible and unmoving from look 1 is sent again at
  // looks 11 and 21, and is kept_away at 31.
  if (++settled_ < PLACEMENT_SETTLE_LOOKS) return Look::watching;
  settled_ = 0;
  if (resends_ < PLACEMENT_RESENDS) {
    ++resends_;
    return Look::send_again;
  }
  place_ = seen;
  end_watch();
  return Look::kept_away;
}

}  // namespace velorin::desktop
