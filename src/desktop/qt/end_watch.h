#pragma once
// The ends the event loop does not choose. Qt's X11 backend calls exit(1) when the display connection
// breaks (from Xlib's I/O error handler, or from its own event processing once it has warned), and a
// library may call exit() or qFatal(); exit() would then run static destructors under the still running
// worker threads. Each of these goes to the process's one orderly end instead, with its own reason.

namespace velorin::desktop::qt {

// Right after the application object exists (the X11 backend installs its own handlers while it
// connects). From here on an exit() from anywhere ends through the orderly end.
void watch_forced_ends();

// Once the event loop has ended: exit() keeps its usual meaning again (the lost-display and fatal
// watches stay).
void stop_watching_exits();

}  // namespace velorin::desktop::qt
