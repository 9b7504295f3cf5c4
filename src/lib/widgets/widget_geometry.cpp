/*
 * Integer and floating-point rules that give a widget window its size and keep it reachable on the
 * desktop. scaled_widget_size and minimum_widget_size yield logical sizes, which physical_size
 * turns into pixels. For a position, place_on_a_monitor leaves a partly showing window alone;
 * otherwise it takes the nearest monitor from window_monitor and the corrected spot from
 * keep_on_monitor. The 64-bit helpers below stop at the ends of the range instead of wrapping, so
 * extreme input gives a distant edge and not a change of sign.
 */
#include "lib/widgets/widget_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velorin {
namespace {

// Every test comes before the cast, because converting a NaN or out-of-range double to an integer
// is undefined. NaN goes first: its comparisons are all false, so it would slip past both limits.
std::int64_t saturating_ceil(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::ceil(value);
  // 2^63 is exactly representable; anything at or above it (or below -2^63) saturates.
  constexpr double limit = 9223372036854775808.0;
  if (rounded >= limit) return std::numeric_limits<std::int64_t>::max();
  // The lower test is strict because -2^63 itself fits in the type, while +2^63 does not.
  if (rounded < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// A sum overflows only when both terms have the same sign, so the sign of b alone tells which end
// was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// Here the direction is reversed: subtracting a negative b is what can pass the upper end.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

// Length of the overlap of [a, a + a_length) and [b, b + b_length); 0 when they are apart.
std::int64_t overlap(std::int64_t a, std::int64_t a_length, std::int64_t b, std::int64_t b_length) {
  const std::int64_t start = std::max(a, b);
  // A negative length counts as zero. Ranges [0, 100) and [60, 160) start their overlap at 60 and
  // end it at 100, which gives 40.
  const std::int64_t end = std::min(saturating_add(a, std::max<std::int64_t>(a_length, 0)),
                                    saturating_add(b, std::max<std::int64_t>(b_length, 0)));
  return end > start ? saturating_sub(end, start) : 0;
}

// Gap between the two ranges along one axis; 0 when they touch or overlap.
double gap(std::int64_t a, std::int64_t a_length, std::int64_t b, std::int64_t b_length) {
  // The ends are summed as doubles, so large values lose precision but cannot overflow.
  const double a_end = static_cast<double>(a) + static_cast<double>(std::max<std::int64_t>(a_length, 0));
  const double b_end = static_cast<double>(b) + static_cast<double>(std::max<std::int64_t>(b_length, 0));
  if (a_end < static_cast<double>(b)) return static_cast<double>(b) - a_end;
  if (b_end < static_cast<double>(a)) return static_cast<double>(a) - b_end;
  return 0.0;
}

}  // namespace

double widget_zoom(double scale) {
  // Infinity also takes this exit, so it gives 1.0 and not the upper limit.
  if (!std::isfinite(scale)) return 1.0;
  return std::min(WIDGET_ZOOM_MAX, std::max(WIDGET_ZOOM_MIN, scale));
}

WidgetSize scaled_widget_size(std::uint32_t base_width, std::uint32_t base_height, double zoom) {
  const auto edge = [zoom](std::uint32_t base, std::int64_t minimum) {
    // Widened to 64 bits before the margin is added, so a base near the 32-bit maximum does not
    // wrap. A base of 200 by 100 at zoom 1.5 becomes 218 * 1.5 = 327 by 118 * 1.5 = 177.
    const auto counted = std::max<std::int64_t>(base, minimum) + WIDGET_MARGIN;
    return saturating_ceil(static_cast<double>(counted) * zoom);
  };
  return {edge(base_width, WIDGET_BASE_MIN_WIDTH), edge(base_height, WIDGET_BASE_MIN_HEIGHT)};
}

WidgetSize minimum_widget_size(std::string_view widget, std::uint32_t width, std::uint32_t height) {
  const std::int64_t min_width = widget == "inputs" ? INPUTS_WIDGET_MIN_WIDTH : WIDGET_MIN_WIDTH;
  return {std::max<std::int64_t>(width, min_width), std::max<std::int64_t>(height, WIDGET_MIN_HEIGHT)};
}

// Rounding up keeps the content from being cut by a fraction of a pixel: 101 at factor 1.25 is
// 126.25 and gives 127.
std::int64_t physical_length(double logical, double scale_factor) { return saturating_ceil(logical * scale_factor); }

WidgetSize physical_size(WidgetSize logical, double scale_factor) {
  return {physical_length(static_cast<double>(logical.width), scale_factor),
          physical_length(static_cast<double>(logical.height), scale_factor)};
}

std::optional<std::size_t> window_monitor(const DesktopRect& window, std::span<const DesktopRect> monitors) {
  std::optional<std::size_t> best;
  double best_area = 0.0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& monitor = monitors[i];
    // Areas in double: two 64-bit lengths may not multiply in 64 bits.
    const double area = static_cast<double>(overlap(window.x, window.width, monitor.x, monitor.width)) *
                        static_cast<double>(overlap(window.y, window.height, monitor.y, monitor.height));
    // The strict comparison keeps the earlier monitor on a tie and leaves `best` empty when no
    // monitor shares any area with the window.
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  if (best || monitors.empty()) return best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& monitor = monitors[i];
    const double dx = gap(window.x, window.width, monitor.x, monitor.width);
    const double dy = gap(window.y, window.height, monitor.y, monitor.height);
    // Straight-line distance between the rectangles: gaps of 30 across and 40 down count as 50.
    const double distance = std::hypot(dx, dy);
    if (!best || distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

DesktopPoint keep_on_monitor(DesktopPoint position, WidgetSize physical, const DesktopRect& monitor) {
  // The outer max keeps the upper bound from falling below the lower one, for which std::clamp is
  // undefined. On a monitor from 0 to 1920, a 300 wide window has the bound 1620, so a position of
  // 1900 becomes 1620; a 2500 wide window would give -580, which is raised to 0.
  const std::int64_t xmax =
      std::max(monitor.x, saturating_sub(saturating_add(monitor.x, monitor.width), physical.width));
  const std::int64_t ymax =
      std::max(monitor.y, saturating_sub(saturating_add(monitor.y, monitor.height), physical.height));
  return {std::clamp(position.x, monitor.x, xmax), std::clamp(position.y, monitor.y, ymax)};
}

DesktopPoint place_on_a_monitor(DesktopPoint wanted, WidgetSize physical, std::span<const DesktopRect> monitors) {
  // An unreadable size counts as one pixel, so the place itself must lie on a monitor.
  const DesktopRect window{wanted.x, wanted.y, std::max<std::int64_t>(physical.width, 1),
                           std::max<std::int64_t>(physical.height, 1)};
  for (const auto& monitor : monitors) {
    // Both axes must overlap; a window level with a monitor but beside it shares only the vertical
    // range and does not show.
    if (overlap(window.x, window.width, monitor.x, monitor.width) > 0 &&
        overlap(window.y, window.height, monitor.y, monitor.height) > 0) {
      return wanted;
    }
  }
  const auto nearest = window_monitor(window, monitors);
  return nearest ? keep_on_monitor(wanted, physical, monitors[*nearest]) : wanted;
}

}  // namespace velorin
