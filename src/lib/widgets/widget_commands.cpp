#include "lib/widgets/widget_commands.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/guarded.h"
#include "lib/widgets/widget_windows.h"

namespace velorin {
namespace {

DesktopRect rect_of(const desktop::Monitor& monitor) {
  return {monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height};
}

int window_edge(std::int64_t physical) {
  return static_cast<int>(std::clamp<std::int64_t>(physical, 1, WIDGET_MAX_PHYSICAL_EDGE));
}

base::Status failed(const std::string& message) { return base::fail(message); }

std::optional<std::vector<DesktopRect>> monitor_bounds(desktop::Window& window) {
  auto monitors = window.available_monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  std::vector<DesktopRect> bounds;
  for (const auto& each : *monitors) bounds.push_back(rect_of(each));
  return bounds;
}

// Windows shown away from the place they were sent to, by window label.
struct Displaced {
  DesktopPoint sent;
  DesktopPoint shown;
};

base::Guarded<std::map<std::string, Displaced>>& displaced_windows() {
  static auto* places = new base::Guarded<std::map<std::string, Displaced>>();  // used by commands until the end
  return *places;
}

// A move of a displaced window made by the program (keeping it on its monitor) is not the user's.
void follow_program_move(const std::string& label, DesktopPoint from, DesktopPoint to) {
  displaced_windows().with_even_if_poisoned([&](auto& places) {
    auto found = places.find(label);
    if (found != places.end() && found->second.shown == from) found->second.shown = to;
  });
}

// The physical size set_window_logical_size gives the window for a logical size.
WidgetSize window_physical_size(desktop::Window& window, WidgetSize logical) {
  auto scale_factor = window.scale_factor();
  const double factor = scale_factor && std::isfinite(*scale_factor) && *scale_factor > 0 ? *scale_factor : 1.0;
  const WidgetSize physical = physical_size(logical, factor);
  return {window_edge(physical.width), window_edge(physical.height)};
}

}  // namespace

base::Result<WidgetSize> set_window_logical_size(desktop::Window& window, WidgetSize logical) {
  const WidgetSize physical = window_physical_size(window, logical);
  const desktop::PhysicalSize sent{static_cast<int>(physical.width), static_cast<int>(physical.height)};
  if (auto set = window.set_size(sent); !set) return base::fail(set.error());
  return WidgetSize{sent.width, sent.height};
}

base::Status keep_window_on_monitor(desktop::Window& window, WidgetSize physical) {
  if (auto scale_factor = window.scale_factor(); !scale_factor) return base::done();
  auto position = window.outer_position();
  if (!position) return base::done();
  const DesktopRect placed{position->x, position->y, physical.width, physical.height};

  // The monitor holding the largest part of the window; the framework's own choice when the list is
  // unreadable.
  std::optional<DesktopRect> monitor;
  if (auto bounds = monitor_bounds(window)) {
    if (auto index = window_monitor(placed, *bounds)) monitor = (*bounds)[*index];
  }
  if (!monitor) {
    auto current = window.current_monitor();
    if (!current || !*current) return base::done();
    monitor = rect_of(**current);
  }

  const DesktopPoint from{position->x, position->y};
  const DesktopPoint to = keep_on_monitor(from, physical, *monitor);
  if (to == from) return base::done();
  // Inside a monitor, so within the 32-bit range of monitor coordinates.
  auto moved = window.set_position({static_cast<int>(to.x), static_cast<int>(to.y)});
  if (moved) follow_program_move(window.label(), from, to);
  return moved;
}

namespace {

base::Status resize_on_monitor(desktop::Window& window, WidgetSize logical) {
  // Onto its monitor at the new size before it grows, too: a window manager pushes a window that its new
  // size makes stick out back onto the screen on its own, and a place read while it does is not where the
  // window ends. Only the move after the resize answers for a failure.
  (void)keep_window_on_monitor(window, window_physical_size(window, logical));
  auto physical = set_window_logical_size(window, logical);
  if (!physical) return failed(physical.error());
  return keep_window_on_monitor(window, *physical);
}

}  // namespace

base::Status place_window(desktop::Window& window, std::int32_t x, std::int32_t y) {
  const DesktopPoint sent{x, y};
  DesktopPoint shown = sent;
  auto size = window.outer_size();
  auto bounds = monitor_bounds(window);
  if (size && bounds) shown = place_on_a_monitor(sent, {size->width, size->height}, *bounds);
  // Either the place sent or one inside a monitor, so within the 32-bit range.
  auto moved = window.set_position({static_cast<int>(shown.x), static_cast<int>(shown.y)});
  displaced_windows().with_even_if_poisoned([&](auto& places) {
    if (moved && shown != sent) {
      places[window.label()] = {sent, shown};
    } else {
      places.erase(window.label());
    }
  });
  return moved;
}

base::Result<desktop::PhysicalPosition> window_place(desktop::Window& window) {
  auto position = window.outer_position();
  if (!position) return position;
  const DesktopPoint at{position->x, position->y};
  return displaced_windows().with_even_if_poisoned([&](auto& places) {
    auto found = places.find(window.label());
    if (found == places.end() || found->second.shown != at) return *position;
    return desktop::PhysicalPosition{static_cast<int>(found->second.sent.x), static_cast<int>(found->second.sent.y)};
  });
}

base::Status set_widget_size(const desktop::AppHandle& app, const std::string& widget, std::uint32_t width,
                       std::uint32_t height) {
  auto window = widget_window(app, widget);
  if (!window) return failed(window.error());
  const WidgetSize logical = minimum_widget_size(widget, width, height);
  // Only the inputs widget follows its content's size and may grow off its monitor; the others stay put.
  if (widget == "inputs") return resize_on_monitor(**window, logical);
  auto physical = set_window_logical_size(**window, logical);
  if (!physical) return failed(physical.error());
  return base::done();
}

base::Status apply_widget_scale(const desktop::AppHandle& app, const std::string& widget, std::uint32_t base_width,
                          std::uint32_t base_height, double scale) {
  auto window = widget_window(app, widget);
  if (!window) return failed(window.error());
  const double zoom = widget_zoom(scale);
  if (auto zoomed = (*window)->set_zoom(zoom); !zoomed) return zoomed;
  return resize_on_monitor(**window, scaled_widget_size(base_width, base_height, zoom));
}

base::Status set_inputs_scale(const desktop::AppHandle& app, std::uint32_t base_width, std::uint32_t base_height,
                        double scale) {
  return apply_widget_scale(app, "inputs", base_width, base_height, scale);
}

base::Result<desktop::PhysicalPosition> get_widget_position(const desktop::AppHandle& app, const std::string& widget) {
  auto window = widget_window(app, widget);
  if (!window) return base::fail(window.error());
  return window_place(**window);
}

base::Status set_widget_position(const desktop::AppHandle& app, const std::string& widget, std::int32_t x, std::int32_t y) {
  auto window = widget_window(app, widget);
  if (!window) return failed(window.error());
  return place_window(**window, x, y);
}

base::Status set_overlay_position(const desktop::AppHandle& app, std::int32_t x, std::int32_t y) {
  auto window = overlay_window(app);
  if (!window) return failed(window.error());
  return place_window(**window, x, y);
}

void widget_dropped(desktop::App& app, desktop::Window& window, const std::string& widget) {
  auto position = window.outer_position();
  if (!position) return;
  DesktopPoint at{position->x, position->y};
  // A drop that leaves the widget on no current monitor brings it back onto the nearest one, at its size.
  auto size = window.outer_size();
  auto bounds = monitor_bounds(window);
  if (size && bounds) {
    const DesktopPoint shown = place_on_a_monitor(at, {size->width, size->height}, *bounds);
    if (shown != at && window.set_position({static_cast<int>(shown.x), static_cast<int>(shown.y)})) at = shown;
  }
  // Where the user put the widget is its place now, whatever place it was shown for before.
  displaced_windows().with_even_if_poisoned([&](auto& places) { places.erase(window.label()); });
  (void)app.emit_to("main", std::string(WIDGET_DROPPED_EVENT), desktop::Json{{"widget", widget}, {"x", at.x}, {"y", at.y}});
}

base::Status start_widget_drag(const desktop::AppHandle& app, const std::string& widget) {
  auto window = widget_window(app, widget);
  if (!window) return failed(window.error());
  std::weak_ptr<desktop::App> weak_app = app;
  std::weak_ptr<desktop::Window> weak_window = *window;
  return (*window)->start_dragging([weak_app, weak_window, widget] {
    auto app = weak_app.lock();
    auto window = weak_window.lock();
    if (app && window) widget_dropped(*app, *window, widget);
  });
}

void when_widget_placed(const desktop::AppHandle& app, const std::string& widget, std::function<base::Status()> work,
                        std::function<void(base::Status)> done) {
  auto window = widget_window(app, widget);
  if (!window) return done(failed(window.error()));
  (*window)->when_placed([work = std::move(work), done = std::move(done)] { done(work()); });
}

base::Result<bool> set_widget_clickthrough(const desktop::AppHandle& app, const std::string& widget, bool enabled) {
  auto window = widget_window(app, widget);
  if (!window) return base::fail(window.error());
  if (auto set = (*window)->set_ignore_cursor_events(enabled); !set) return base::fail(set.error());
  return enabled;
}

base::Result<bool> set_overlay_clickthrough(const desktop::AppHandle& app, bool enabled) {
  auto window = overlay_window(app);
  if (!window) return base::fail(window.error());
  if (auto set = (*window)->set_ignore_cursor_events(enabled); !set) return base::fail(set.error());
  return enabled;
}

}  // namespace velorin
