#pragma once
// The geometry rules of the widget windows as pure functions: the zoom a user scale gives, the window size
// a widget's base size and zoom give, the monitor a window belongs to and the position that keeps it there.
// Positions, monitor bounds and physical sizes are physical pixels of the virtual desktop in 64-bit
// integers, so no sum of two 32-bit values can overflow; window sizes before the scale factor are logical.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velorin {

inline constexpr double WIDGET_ZOOM_MIN = 0.7;
inline constexpr double WIDGET_ZOOM_MAX = 1.5;
inline constexpr std::int64_t WIDGET_MIN_WIDTH = 160;
inline constexpr std::int64_t INPUTS_WIDGET_MIN_WIDTH = 64;
inline constexpr std::int64_t WIDGET_MIN_HEIGHT = 56;
inline constexpr std::int64_t WIDGET_BASE_MIN_WIDTH = 92;
inline constexpr std::int64_t WIDGET_BASE_MIN_HEIGHT = 56;
inline constexpr std::int64_t WIDGET_MARGIN = 18;
// Largest physical edge handed to the window system. X11 keeps coordinates and sizes in 16 bits; a bigger
// request is refused or wrapped there, and the window would vanish instead of merely sticking out.
inline constexpr std::int64_t WIDGET_MAX_PHYSICAL_EDGE = 32767;

struct WidgetSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const WidgetSize&) const = default;
};

struct DesktopPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const DesktopPoint&) const = default;
};

struct DesktopRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const DesktopRect&) const = default;
};

// The user scale clamped to 0.7..1.5; 1.0 for a scale that is not finite.
double widget_zoom(double scale);

// The logical window size of a scaled widget: ceil((max(base, minimum) + margin) * zoom) per edge.
WidgetSize scaled_widget_size(std::uint32_t base_width, std::uint32_t base_height, double zoom);

// The logical size set_widget_size gives: at least 160 (64 for "inputs") by 56.
WidgetSize minimum_widget_size(std::string_view widget, std::uint32_t width, std::uint32_t height);

// ceil(logical * scale_factor) as a 64-bit integer; saturates beyond the range, not-a-number gives 0.
std::int64_t physical_length(double logical, double scale_factor);
WidgetSize physical_size(WidgetSize logical, double scale_factor);

// The monitor holding the largest part of the window; when none holds any of it, the nearest one (by the
// distance between the rectangles, the first on a tie). Nothing for an empty list.
std::optional<std::size_t> window_monitor(const DesktopRect& window, std::span<const DesktopRect> monitors);

// The position that keeps a window of the physical size inside the monitor: pulled back from the right
// and bottom edges, pushed back to the left and top edges, and aligned left and top when it is larger.
DesktopPoint keep_on_monitor(DesktopPoint position, WidgetSize physical, const DesktopRect& monitor);

// Where a window of the physical size that should sit at `wanted` is shown: at `wanted` when any part of
// it lies on a monitor (or none is known); else kept inside the nearest monitor, at the same size (a saved
// place of a monitor that is gone).
DesktopPoint place_on_a_monitor(DesktopPoint wanted, WidgetSize physical, std::span<const DesktopRect> monitors);

}  // namespace velorin
