#pragma once
// Questions put to the X server itself, through Qt's own connection, where Qt's cached answer may trail
// the server. Each answers nothing on another platform (Windows, offscreen) or when the server does not
// answer.

#include <QPoint>
#include <QWindow>

#include <optional>

namespace velorin::desktop::qt {

// Whether Qt's connection to the display has broken (the server ended).
bool x11_connection_broken();

// Where the server has the window's client area now, in native pixels of the root window. Qt's geometry
// follows the window manager's configure events, which may trail or miss a move the manager made.
std::optional<QPoint> x11_window_origin(WId window);

// Whether the window is on screen: mapped, and so is every window above it. A window manager maps the
// frame it puts a new window into only once it has placed that frame; until then the window is not.
std::optional<bool> x11_window_viewable(WId window);

}  // namespace velorin::desktop::qt
