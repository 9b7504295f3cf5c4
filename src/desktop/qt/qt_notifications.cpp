// Desktop notifications over the session bus's notification service.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "desktop/notifications.h"
#include "desktop/plugins.h"

namespace velorin::desktop {
namespace {

constexpr int NOTIFY_TIMEOUT_MS = 3000;

base::Status notify_on_session_bus(const Notification& notification) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return base::fail(NOTIFICATIONS_UNAVAILABLE);
  auto call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                             "org.freedesktop.Notifications", "Notify");
  call << QString("Velorin") << 0u << QString() << QString::fromStdString(notification.title)
       << QString::fromStdString(notification.body) << QStringList() << QVariantMap() << -1;
  auto reply = bus.call(call, QDBus::Block, NOTIFY_TIMEOUT_MS);
  if (reply.type() == QDBusMessage::ErrorMessage) return base::fail(reply.errorMessage().toStdString());
  return base::done();
}

}  // namespace

Plugin notifications_plugin() {
  Plugin plugin;
  plugin.name = "notification";
  plugin.initialize = [](const AppHandle& app) -> base::Status {
    std::weak_ptr<App> weak = app;
    // The bus connection belongs to the UI thread; callers on other threads wait for its answer.
    install_notifier([weak](const Notification& notification) -> base::Status {
      auto app = weak.lock();
      if (!app) return base::fail(NOTIFICATIONS_UNAVAILABLE);
      std::optional<base::Status> shown;
      app->run_on_ui_thread([&] { shown = notify_on_session_bus(notification); });
      return shown ? *shown : base::Status(base::fail(NOTIFICATIONS_UNAVAILABLE));
    });
    return base::done();
  };
  plugin.on_exit = [] { install_notifier({}); };
  return plugin;
}

}  // namespace velorin::desktop
