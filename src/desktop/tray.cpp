#include "desktop/tray.h"

#include <mutex>

namespace velorin::desktop {
namespace {

// Written once at start (UI thread), read when the tray is built (UI thread); the mutex covers tests.
std::mutex facility_mutex;
TrayFacility installed_facility;
TrayAvailability installed_availability;

}  // namespace

void install_tray_facility(TrayFacility facility, TrayAvailability available) {
  std::lock_guard lock(facility_mutex);
  installed_facility = std::move(facility);
  installed_availability = std::move(available);
}

bool tray_available() {
  TrayAvailability available;
  {
    std::lock_guard lock(facility_mutex);
    available = installed_availability;
  }
  return !available || available();
}

base::Status add_tray_icon(const TrayIconOptions& options) {
  TrayFacility facility;
  {
    std::lock_guard lock(facility_mutex);
    facility = installed_facility;
  }
  if (!facility) return base::fail(TRAY_UNAVAILABLE);
  return facility(options);
}

}  // namespace velorin::desktop
