#pragma once
// The tray facility of desktop/tray.h on QSystemTrayIcon. Installed and removed on the UI thread; the icon
// and its menu are deleted by remove_qt_tray, before the application object.

namespace velorin::desktop::qt {

void install_qt_tray();
void remove_qt_tray();

}  // namespace velorin::desktop::qt
