/*
 * Queries and requests travel over the X connection Qt already owns, so nothing here opens or
 * closes one. Work on a window starts from qt_connection(), which is null off X11, before the
 * application object exists and after a connection error; callers then get nothing or false.
 * Queries send an xcb request, block for its reply and let own() free it. Requests to the window
 * manager are client messages sent to the root window and flushed, so success means sent, not
 * obeyed.
 */
#include "desktop/qt/x11_server.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>
// Xlib last: its macros (None, Bool, ...) would reach every header after it.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace velorin::desktop::qt {
namespace {

constexpr std::uint32_t ICONIC_STATE = 3;  // the window manager's WM_STATE of a minimised window

// qGuiApp is null until the application object exists, and nativeInterface answers null when Qt
// runs on another platform.
QNativeInterface::QX11Application* qt_x11() {
  return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

xcb_connection_t* qt_connection() {
  auto* x11 = qt_x11();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  return connection && xcb_connection_has_error(connection) == 0 ? connection : nullptr;
}

// The first screen's root, read from the setup data received at connection time, so it costs no
// round trip.
xcb_window_t root_of(xcb_connection_t* connection) { return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root; }

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb allocates replies with malloc, so free must release them, not delete. A null reply is fine:
// unique_ptr does not call its deleter for null.
template <typename Reply>
Owned<Reply> own(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  // The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE here means that no
  // reply came. Each call is a round trip.
  auto reply = own(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_atom_t frame_extents_atom(xcb_connection_t* connection) {
  // An atom keeps its number while the server runs, so one round trip on the first call serves the
  // later ones.
  static const xcb_atom_t known = atom(connection, "_NET_FRAME_EXTENTS");
  return known;
}

}  // namespace

bool x11_connection_broken() {
  auto* x11 = qt_x11();
  // The raw connection is read here because qt_connection() gives null both for a broken
  // connection and for no X11 at all.
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  return connection && xcb_connection_has_error(connection) != 0;
}

bool x11_available() { return qt_connection() != nullptr; }

std::optional<X11WindowState> x11_window_state(WId window) {
  xcb_connection_t* connection = qt_connection();
  if (!connection || window == 0) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window);
  // All three asked at once: one trip to the server, not three.
  const auto attributes_asked = xcb_get_window_attributes(connection, id);
  const auto geometry_asked = xcb_get_geometry(connection, id);
  // The window's own (0, 0) is translated to root coordinates because the position in the geometry
  // reply is relative to the parent, which can be the manager's frame.
  const auto origin_asked = xcb_translate_coordinates(connection, id, root_of(connection), 0, 0);
  // All three replies are collected before any is checked, so none stays queued on the connection.
  // With a null error pointer xcb drops the error, and a window that is gone simply gives a null
  // reply.
  auto attributes = own(xcb_get_window_attributes_reply(connection, attributes_asked, nullptr));
  auto geometry = own(xcb_get_geometry_reply(connection, geometry_asked, nullptr));
  auto origin = own(xcb_translate_coordinates_reply(connection, origin_asked, nullptr));
  if (!attributes || !geometry || !origin) return std::nullopt;
  return X11WindowState{attributes->map_state == XCB_MAP_STATE_VIEWABLE, QPoint(origin->dst_x, origin->dst_y),
                        QSize(geometry->width, geometry->height)};
}

std::optional<bool> x11_first_button_down() {
  xcb_connection_t* connection = qt_connection();
  if (!connection) return std::nullopt;
  auto pointer = own(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root_of(connection)), nullptr));
  if (!pointer) return std::nullopt;
  // The mask mixes modifier keys and buttons, so the first button's bit is picked out.
  return (pointer->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
}

void x11_set_input_shape(WId window, bool empty) {
  auto* x11 = qt_x11();
  // The shape calls need Xlib's Display. The connection is checked first because Xlib's default
  // handler ends the process on an I/O error.
  Display* display = x11 && qt_connection() ? x11->display() : nullptr;
  if (display == nullptr || window == 0) return;
  const auto id = static_cast<::Window>(window);
  if (empty) {
    // Setting a list of zero rectangles makes the input region empty, whereas the None mask below
    // removes the shape and restores the default region.
    XShapeCombineRectangles(display, id, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  } else {
    XShapeCombineMask(display, id, ShapeInput, 0, 0, None, ShapeSet);
  }
  // No reply is awaited, so without the flush the request could sit in Xlib's buffer.
  XFlush(display);
}

namespace {

// A client message to the window manager about a window, as the window manager specifications ask: sent to
// the root window, where the manager listens.
bool send_to_manager(WId window, const char* type, std::uint32_t value) {
  xcb_connection_t* connection = qt_connection();
  if (!connection || window == 0) return false;
  const xcb_atom_t kind = atom(connection, type);
  if (kind == XCB_ATOM_NONE) return false;
  // Zeroed so that the four data words not set below go out as 0.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  // This names the window the message is about; the event itself is delivered to the root.
  message.window = static_cast<xcb_window_t>(window);
  message.type = kind;
  message.data.data32[0] = value;
  // The two substructure masks select the clients listening for them on the root, which is how the
  // message reaches the window manager.
  xcb_send_event(connection, 0, root_of(connection),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
  return true;
}

}  // namespace

bool x11_request_frame_extents(WId window) { return send_to_manager(window, "_NET_REQUEST_FRAME_EXTENTS", 0); }

void x11_iconify(WId window) { (void)send_to_manager(window, "WM_CHANGE_STATE", ICONIC_STATE); }

bool x11_iconic(WId window) {
  xcb_connection_t* connection = qt_connection();
  if (!connection || window == 0) return false;
  const xcb_atom_t wm_state = atom(connection, "WM_STATE");
  if (wm_state == XCB_ATOM_NONE) return false;
  // The property's type is WM_STATE too, hence the atom twice. The length 1 counts 32-bit units,
  // so only the state word is read, and the check below expects 4 bytes. A window without the
  // property gives false.
  auto reply = own(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), wm_state, wm_state, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return false;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) == ICONIC_STATE;
}

std::optional<X11FrameExtents> x11_frame_extents(WId window) {
  xcb_connection_t* connection = qt_connection();
  if (!connection || window == 0) return std::nullopt;
  const xcb_atom_t extents = frame_extents_atom(connection);
  if (extents == XCB_ATOM_NONE) return std::nullopt;
  auto reply = own(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), extents, XCB_ATOM_CARDINAL, 0, 4),
      nullptr));
  // Four 32-bit values make 16 bytes. A property not set yet has format 0, so the answer is
  // nothing until the manager has written it. The values come as left, right, top, bottom, the
  // order of the struct's fields.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return std::nullopt;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return X11FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                         static_cast<int>(values[3])};
}

}  // namespace velorin::desktop::qt
