#pragma once
// Desktop notifications as the product sees them: a title and a body handed to the notification plugin,
// which the application installs at start-up. Until one is installed (and in tests that install none),
// showing a notification fails with NOTIFICATIONS_UNAVAILABLE.
//
// Thread contract: install before the first page call; show may be called from any thread.

#include <functional>
#include <string>

#include "base/result.h"

namespace velorin::desktop {

struct Notification {
  std::string title;
  std::string body;
};

// Hands one notification to the desktop; the failure is the notification service's own text.
using Notifier = std::function<base::Status(const Notification&)>;

inline constexpr const char* NOTIFICATIONS_UNAVAILABLE = "Desktop notifications are not available.";

void install_notifier(Notifier notifier);
base::Status show_notification(const Notification& notification);

}  // namespace velorin::desktop
