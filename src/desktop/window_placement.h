#pragma once
// One window's placement as a desktop backend follows it: the place a move sent (or the place last seen on
// screen), whether the window is still on its way there, and the counts of the watch that follows it.
//
// A window manager takes a move in its own time, and just after a window is mapped the display server can
// have it at a place it is not going to stay at (the frame a manager puts a new window into stands at the
// screen's origin until the manager has placed it). So a place sent is the window's place until the
// server has the shown window there; a watch looks now and then, sends the place again when the window
// stays elsewhere, and ends one way or another. Whatever ends it (arrived, given up, hidden, dragged, a
// newer move), the window is no longer on its way, and the next read takes the server's place.
//
// Pure logic: the backend asks the server where the window is and sends the moves. UI thread only.

#include <functional>
#include <optional>

#include "desktop/app.h"

namespace velorin::desktop {

// Whether a window the server has at `seen` stands at `wanted` (the backend knows which places its scale
// factor can reach).
using SamePlace = std::function<bool(PhysicalPosition seen, PhysicalPosition wanted)>;

// A window that stays elsewhere for this many looks is sent its place again, PLACEMENT_RESENDS times at
// most; after PLACEMENT_MAX_LOOKS looks the watch ends whatever it saw.
inline constexpr int PLACEMENT_SETTLE_LOOKS = 10;
inline constexpr int PLACEMENT_RESENDS = 2;
inline constexpr int PLACEMENT_MAX_LOOKS = 250;

class WindowPlacement {
 public:
  // What one look of the watch found, and what the backend does next.
  enum class Look {
    watching,    // look again later
    send_again,  // the window stayed elsewhere: send its place again, then look again
    arrived,     // the server has the window at its place: the watch ends
    kept_away,   // the window manager keeps the window elsewhere: that place is the window's now
    gave_up,     // no look settled it: the watch ends and the next read takes the server's place
    ended,       // nothing is on its way (hidden, dragged, never sent): the watch ends
  };

  explicit WindowPlacement(SamePlace same);

  // A move was sent: until the server has the shown window there, this is the window's place.
  void sent(PhysicalPosition place);
  // A hidden window is being shown: it goes to its known place and is on its way there. Answers that
  // place, nothing when the window has none (the window manager chooses).
  std::optional<PhysicalPosition> showing();
  // The window was hidden (`seen`: where the server had it on screen): the watch ends. A window on its way
  // keeps the place it was sent to, any other the place last seen, for the next show.
  void hidden(std::optional<PhysicalPosition> seen);
  // The user drags the window: wherever it was going, it now goes where the user puts it.
  void dragging();
  // The window manager put the dragged window down at `seen`.
  void dropped(PhysicalPosition seen);

  // Where the window is or is on its way to; `seen` is where the server has it on screen (nothing while
  // hidden or still being mapped). Nothing when no place is known.
  std::optional<PhysicalPosition> read(std::optional<PhysicalPosition> seen);
  // One look of the watch, with where the server has the window on screen now.
  Look look(std::optional<PhysicalPosition> seen);

  bool on_its_way() const { return on_its_way_; }
  std::optional<PhysicalPosition> place() const { return place_; }
  // Shown or moved at least once: before that the window has no place of its own.
  bool placed() const { return placed_; }
  void mark_placed() { placed_ = true; }

 private:
  void start_watch();
  void end_watch();
  void take_seen(std::optional<PhysicalPosition> seen);

  SamePlace same_;
  std::optional<PhysicalPosition> place_;
  bool on_its_way_ = false;
  bool placed_ = false;
  // The watch's counts, for the place now on its way.
  int looks_ = 0;
  int settled_ = 0;
  int resends_ = 0;
  std::optional<PhysicalPosition> last_seen_;
};

}  // namespace velorin::desktop
