#include "desktop/qt/x11_server.h"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace velorin::desktop::qt {
namespace {

xcb_connection_t* qt_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> own(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

}  // namespace

bool x11_connection_broken() {
  xcb_connection_t* connection = qt_connection();
  return connection && xcb_connection_has_error(connection) != 0;
}

std::optional<QPoint> x11_window_origin(WId window) {
  xcb_connection_t* connection = qt_connection();
  if (!connection || window == 0 || xcb_connection_has_error(connection)) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window);
  auto geometry = own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
  if (!geometry) return std::nullopt;
  auto origin = own(xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr));
  if (!origin) return std::nullopt;
  return QPoint(origin->dst_x, origin->dst_y);
}

std::optional<bool> x11_window_viewable(WId window) {
  xcb_connection_t* connection = qt_connection();
  if (!connection || window == 0 || xcb_connection_has_error(connection)) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window);
  auto attributes = own(xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr));
  if (!attributes) return std::nullopt;
  return attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace velorin::desktop::qt
