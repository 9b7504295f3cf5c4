#include "lib/widgets/widget_commands.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

}  // namespace

base::Result<WidgetSize> set_window_logical_size(desktop::Window& window, WidgetSize logical) {
  auto scale_factor = window.scale_factor();
  const double factor = scale_factor && std::isfinite(*scale_factor) && *scale_factor > 0 ? *scale_factor : 1.0;
  const WidgetSize physical = physical_size(logical, factor);
  const desktop::PhysicalSize sent{window_edge(physical.width), window_edge(physical.height)};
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
  if (auto monitors = window.available_monitors(); monitors && !monitors->empty()) {
    std::vector<DesktopRect> bounds;
    for (const auto& each : *monitors) bounds.push_back(rect_of(each));
    if (auto index = window_monitor(placed, bounds)) monitor = bounds[*index];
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
  return window.set_position({static_cast<int>(to.x), static_cast<int>(to.y)});
}

base::Status set_widget_size(const desktop::AppHandle& app, const std::string& widget, std::uint32_t width,
                       std::uint32_t height) {
  auto window = widget_window(app, widget);
  if (!window) return failed(window.error());
  auto physical = set_window_logical_size(**window, minimum_widget_size(widget, width, height));
  if (!physical) return failed(physical.error());
  // Only the inputs widget follows its content's size and may grow off its monitor; the others stay put.
  if (widget == "inputs") return keep_window_on_monitor(**window, *physical);
  return base::done();
}

base::Status apply_widget_scale(const desktop::AppHandle& app, const std::string& widget, std::uint32_t base_width,
                          std::uint32_t base_height, double scale) {
  auto window = widget_window(app, widget);
  if (!window) return failed(window.error());
  const double zoom = widget_zoom(scale);
  if (auto zoomed = (*window)->set_zoom(zoom); !zoomed) return zoomed;
  auto physical = set_window_logical_size(**window, scaled_widget_size(base_width, base_height, zoom));
  if (!physical) return failed(physical.error());
  return keep_window_on_monitor(**window, *physical);
}

base::Status set_inputs_scale(const desktop::AppHandle& app, std::uint32_t base_width, std::uint32_t base_height,
                        double scale) {
  return apply_widget_scale(app, "inputs", base_width, base_height, scale);
}

base::Result<desktop::PhysicalPosition> get_widget_position(const desktop::AppHandle& app, const std::string& widget) {
  auto window = widget_window(app, widget);
  if (!window) return base::fail(window.error());
  return (*window)->outer_position();
}

base::Status set_widget_position(const desktop::AppHandle& app, const std::string& widget, std::int32_t x, std::int32_t y) {
  auto window = widget_window(app, widget);
  if (!window) return failed(window.error());
  return (*window)->set_position({x, y});
}

base::Status set_overlay_position(const desktop::AppHandle& app, std::int32_t x, std::int32_t y) {
  auto window = overlay_window(app);
  if (!window) return failed(window.error());
  return (*window)->set_position({x, y});
}

base::Status start_widget_drag(const desktop::AppHandle& app, const std::string& widget) {
  auto window = widget_window(app, widget);
  if (!window) return failed(window.error());
  return (*window)->start_dragging();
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
