#pragma once
// Questions put to the X server itself, through Qt's own connection, where Qt's cached answer may trail
// the server, and the few requests Qt has no call for. Each answers nothing (or does nothing) on another
// platform (Windows, offscreen) or when the server does not answer.

#include <QPoint>
#include <QSize>
#include <QWindow>

#include <optional>

namespace velorin::desktop::qt {

// Whether Qt's connection to the display has broken (the server ended).
bool x11_connection_broken();

// Whether there is an X server to ask at all (Qt runs on one and its connection is whole). No round trip.
bool x11_available();

// What the server holds for a window now, asked in one round trip: whether it is on screen (mapped, and so
// is every window above it: a window manager maps the frame it puts a new window into only once it has
// placed that frame), where its client area's origin is in native pixels of the root window, and its size.
struct X11WindowState {
  bool viewable = false;
  QPoint origin;
  QSize size;
};
std::optional<X11WindowState> x11_window_state(WId window);

// Whether the pointer's first button is held down now.
std::optional<bool> x11_first_button_down();

// Sets the window's input shape again: empty (every click goes to what lies below) or the server's
// default (the whole window takes clicks, whatever its size). A window manager that puts the window into
// a frame of its own copies the shape to that frame only when told the shape changed, and makes a new
// frame at every map.
void x11_set_input_shape(WId window, bool empty);

// The window manager's frame around a window, in native pixels: asked for before the window is mapped
// (answers whether the request went out), then read from the window once the manager has answered.
struct X11FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};
bool x11_request_frame_extents(WId window);

// Asks the window manager to minimise a window it manages. Qt sends its own request only when its record of
// the window's state changes, and a manager that gets it before it manages the window drops it.
void x11_iconify(WId window);
// Whether the window manager holds the window minimised (its WM_STATE).
bool x11_iconic(WId window);
std::optional<X11FrameExtents> x11_frame_extents(WId window);

}  // namespace velorin::desktop::qt
