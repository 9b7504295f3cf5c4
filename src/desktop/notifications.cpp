#include "desktop/notifications.h"

#include <memory>
#include <mutex>

namespace velorin::desktop {
namespace {

// Written once at start-up by install_notifier, read by every show; the lock only guards the copy.
std::mutex notifier_mutex;
std::shared_ptr<const Notifier> installed_notifier;

}  // namespace

void install_notifier(Notifier notifier) {
  auto shared = notifier ? std::make_shared<const Notifier>(std::move(notifier)) : nullptr;
  std::lock_guard lock(notifier_mutex);
  installed_notifier = std::move(shared);
}

base::Status show_notification(const Notification& notification) {
  std::shared_ptr<const Notifier> notifier;
  {
    std::lock_guard lock(notifier_mutex);
    notifier = installed_notifier;
  }
  if (!notifier) return base::fail(NOTIFICATIONS_UNAVAILABLE);
  return (*notifier)(notification);
}

}  // namespace velorin::desktop
