#pragma once
// The tray icon as the product sees it: an icon, a tooltip and a one-level menu whose chosen item id comes
// back on the UI thread. The desktop backend installs the facility at start; until then (and in tests that
// install none) adding an icon fails with TRAY_UNAVAILABLE.

#include <functional>
#include <string>
#include <vector>

#include "desktop/app.h"

namespace velorin::desktop {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayIconOptions {
  RgbaImage icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu_item;  // on the UI thread
};

// Registers the icon for the rest of the process; the failure is the tray facility's own text.
using TrayFacility = std::function<base::Status(const TrayIconOptions&)>;

inline constexpr const char* TRAY_UNAVAILABLE = "The system tray is not available.";

// Whether the desktop can show a registered icon now (a tray service runs). UI thread.
using TrayAvailability = std::function<bool()>;

void install_tray_facility(TrayFacility facility, TrayAvailability available = {});
base::Status add_tray_icon(const TrayIconOptions& options);
// The installed facility's answer; true when it gives none (it then reports trouble through add_tray_icon).
bool tray_available();

}  // namespace velorin::desktop
