#include "desktop/qt/qt_tray.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <memory>
#include <vector>

#include "desktop/tray.h"

namespace velorin::desktop::qt {
namespace {

struct TrayIcon {
  std::unique_ptr<QMenu> menu;
  std::unique_ptr<QSystemTrayIcon> icon;
};

// UI thread only: the icons registered so far, kept until the process ends.
std::vector<TrayIcon> tray_icons;

QIcon to_qicon(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() < std::size_t{image.width} * image.height * 4) {
    return {};
  }
  QImage picture(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                 static_cast<int>(image.width * 4), QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(picture.copy()));
}

base::Status add_qt_tray_icon(const TrayIconOptions& options) {
  TrayIcon tray;
  tray.menu = std::make_unique<QMenu>();
  auto on_menu_item = options.on_menu_item;
  for (const auto& item : options.menu) {
    QAction* action = tray.menu->addAction(QString::fromStdString(item.text));
    const std::string id = item.id;
    QObject::connect(action, &QAction::triggered, [on_menu_item, id] {
      if (on_menu_item) on_menu_item(id);
    });
  }
  tray.icon = std::make_unique<QSystemTrayIcon>(to_qicon(options.icon));
  tray.icon->setToolTip(QString::fromStdString(options.tooltip));
  tray.icon->setContextMenu(tray.menu.get());
  // A left click opens the same menu as a right click.
  QMenu* menu = tray.menu.get();
  QObject::connect(tray.icon.get(), &QSystemTrayIcon::activated, [menu](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
  });
  tray.icon->show();
  tray_icons.push_back(std::move(tray));
  return base::done();
}

}  // namespace

void install_qt_tray() {
  install_tray_facility(add_qt_tray_icon, [] { return QSystemTrayIcon::isSystemTrayAvailable(); });
}

void remove_qt_tray() {
  install_tray_facility({});
  for (auto& tray : tray_icons) {
    tray.icon->hide();
    tray.icon.reset();
    tray.menu.reset();
  }
  tray_icons.clear();
}

}  // namespace velorin::desktop::qt
