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

QDBusMessage notifications_call(const char* method) {
  return QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", method);
}

// A server that takes markup in the body would draw a name's "<b>" (or follow its "<a href>"): the body
// is shown as text, so its markup characters are escaped there. The summary is never markup.
bool body_takes_markup(QDBusConnection& bus) {
  auto reply = bus.call(notifications_call("GetCapabilities"), QDBus::Block, NOTIFY_TIMEOUT_MS);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().front().toStringList().contains(QStringLiteral("body-markup"));
}

QString as_markup_text(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'&') escaped += QStringLiteral("&amp;");
    else if (c == u'<') escaped += QStringLiteral("&lt;");
    else if (c == u'>') escaped += QStringLiteral("&gt;");
    else escaped += c;
  }
  return escaped;
}

base::Status notify_on_session_bus(const Notification& notification) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return base::fail(NOTIFICATIONS_UNAVAILABLE);
  QString body = QString::fromStdString(notification.body);
  if (body_takes_markup(bus)) body = as_markup_text(body);
  auto call = notifications_call("Notify");
  call << QString("Velorin") << 0u << QString() << QString::fromStdString(notification.title) << body
       << QStringList() << QVariantMap() << -1;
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
