/*
 * Checks the pure arithmetic behind widget windows: zoom and size on one side, monitor choice and
 * placing on the other. A requested scale becomes a zoom, the zoom a logical size, and that a
 * physical size through the monitor's factor. Rectangles are x, y, width, height in one desktop
 * space where coordinates may be negative. The tables hold worked values, so a change of rounding
 * or of a limit shows up as a changed number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lib/widgets/widget_geometry.h"

namespace velorin {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

TEST(WidgetGeometry, WorkedScaleTable) {
  struct Case {
    std::uint32_t base_width, base_height;
    double scale, zoom;
    WidgetSize logical, physical_at_125;
  };
  // Each edge is (base + 18) x zoom, rounded up, and the physical edge rounds up once more. For
  // 360 at 0.7: 378 x 0.7 = 264.6 gives 265, then 265 x 1.25 = 331.25 gives 332. Rounding only
  // once would give 331, so the order matters.
  const Case cases[] = {
      {360, 220, 1.0, 1.0, {378, 238}, {473, 298}}, {360, 220, 0.7, 0.7, {265, 167}, {332, 209}},
      {360, 220, 1.5, 1.5, {567, 357}, {709, 447}}, {0, 0, 1.0, 1.0, {110, 74}, {138, 93}},
      {100, 100, 3.0, 1.5, {177, 177}, {222, 222}}, {100, 100, NaN, 1.0, {118, 118}, {148, 148}},
      {100, 100, -1.0, 0.7, {83, 83}, {104, 104}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base_width << "x" << c.base_height << " scale " << c.scale);
    const double zoom = widget_zoom(c.scale);
    EXPECT_DOUBLE_EQ(zoom, c.zoom);
    const WidgetSize logical = scaled_widget_size(c.base_width, c.base_height, zoom);
    EXPECT_EQ(logical, c.logical);
    EXPECT_EQ(physical_size(logical, 1.25), c.physical_at_125);
  }
}

TEST(WidgetGeometry, ZoomClampAndMinimumSizes) {
  EXPECT_DOUBLE_EQ(widget_zoom(0.1), 0.7);
  // Infinity is not clamped to the nearest limit: a scale that is not finite falls back to 1.0,
  // just like NaN.
  EXPECT_DOUBLE_EQ(widget_zoom(Inf), 1.0);
  EXPECT_DOUBLE_EQ(widget_zoom(-Inf), 1.0);
  EXPECT_DOUBLE_EQ(widget_zoom(1.2), 1.2);
  EXPECT_EQ(scaled_widget_size(91, 55, 1.0), (WidgetSize{110, 74}));  // below the base minimum counts as 92 x 56
  // (4294967295 + 18) x 1.5 = 6442450969.5, rounded up; the result no longer fits 32 bits, so
  // sizes need a wider type.
  EXPECT_EQ(scaled_widget_size(4294967295u, 4294967295u, 1.5), (WidgetSize{6442450970, 6442450970}));

  EXPECT_EQ(minimum_widget_size("fuel", 100, 40), (WidgetSize{160, 56}));
  EXPECT_EQ(minimum_widget_size("inputs", 10, 10), (WidgetSize{64, 56}));
  // The smaller minimum width of 64 belongs to the exact id "inputs"; any other spelling gets 160.
  EXPECT_EQ(minimum_widget_size("Inputs", 10, 10), (WidgetSize{160, 56}));
  EXPECT_EQ(minimum_widget_size("fuel", 0, 4294967295u), (WidgetSize{160, 4294967295}));
}

TEST(WidgetGeometry, PhysicalLengthSaturatesAndNaNGivesZero) {
  EXPECT_EQ(physical_length(NaN, 1.0), 0);
  EXPECT_EQ(physical_length(100, NaN), 0);
  EXPECT_EQ(physical_length(1e300, 2.0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(physical_length(Inf, 1.0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(physical_length(-1e300, 1.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(physical_length(378, 1.5), 567);
}

TEST(WidgetGeometry, MonitorHoldingTheLargestPartOrTheNearest) {
  // Left monitor at 1.0 below a taller right one, and a third far to the right.
  const std::vector<DesktopRect> monitors = {{0, 0, 1920, 1080}, {1920, -200, 2560, 1440}, {10000, 0, 800, 600}};
  struct Case {
    const char* what;
    DesktopRect window;
    std::optional<std::size_t> expected;
  };
  // The second monitor spans x 1920 to 4480. A window at 1800 has 120 of its 400 pixels on the
  // first and 280 on the second; at 1700 it is 220 against 180. Without any overlap the gap
  // decides: from 9000 to 9400 it is 600 to the third and 4520 to the second. A zero-sized window
  // has no area anywhere, so it too is placed by distance.
  const Case cases[] = {
      {"inside the first", {100, 100, 400, 300}, 0},
      {"mostly on the second", {1800, 100, 400, 300}, 1},
      {"mostly on the first", {1700, 100, 400, 300}, 0},
      {"above the second only", {2000, -150, 400, 100}, 1},
      {"far left of all, nearest is the first", {-5000, 100, 400, 300}, 0},
      {"between the second and the third, nearer the third", {9000, 100, 400, 300}, 2},
      {"far below, nearest by distance", {1900, 5000, 40, 40}, 1},
      {"zero-sized window inside the third", {10100, 100, 0, 0}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_monitor(c.window, monitors), c.expected) << c.what;
  }
  EXPECT_EQ(window_monitor({0, 0, 10, 10}, {}), std::nullopt);
}

TEST(WidgetGeometry, KeepOnMonitor) {
  const DesktopRect monitor{1920, -200, 2560, 1440};  // right of the primary, reaching above it
  struct Case {
    const char* what;
    DesktopPoint from;
    WidgetSize size;
    DesktopPoint to;
  };
  // The monitor ends at x 1920 + 2560 = 4480 and y -200 + 1440 = 1240. When a window does not fit,
  // the left and top edges win. The last case has a width at the 64-bit limit, where position plus
  // width would overflow.
  const Case cases[] = {
      {"inside stays", {2000, 0}, {473, 298}, {2000, 0}},
      {"sticking out right pulled back", {4300, 0}, {473, 298}, {4480 - 473, 0}},
      {"sticking out bottom pulled back", {2000, 1200}, {473, 298}, {2000, 1240 - 298}},
      {"left of the monitor pushed to its edge", {1800, 0}, {473, 298}, {1920, 0}},
      {"above the monitor pushed to its top", {2000, -500}, {473, 298}, {2000, -200}},
      {"wider and taller than the monitor aligned left and top", {3000, 500}, {3000, 2000}, {1920, -200}},
      {"far off every monitor", {-2000000000, 2000000000}, {100, 100}, {1920, 1240 - 100}},
      {"saturated size", {2500, 300}, {std::numeric_limits<std::int64_t>::max(), 0}, {1920, 300}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_on_monitor(c.from, c.size, monitor), c.to) << c.what;
  }
}

TEST(WidgetGeometry, APlaceOnNoMonitorIsShownOnTheNearestAtItsSize) {
  // The primary, and a second one to its left that reaches lower.
  const std::vector<DesktopRect> monitors = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1440}};
  const WidgetSize size{220, 125};
  struct Case {
    const char* what;
    DesktopPoint wanted;
    DesktopPoint shown;
  };
  // Any overlap is enough to stay: at (1900, 1070) just 20 x 10 pixels are on the primary. The
  // window at (600, 1500) is 420 below the primary but 600 to the right of the other monitor, so
  // the primary takes it.
  const Case cases[] = {
      {"on a monitor stays", {-1200, 40}, {-1200, 40}},
      {"partly on a monitor stays", {1900, 1070}, {1900, 1070}},
      {"a gone monitor to the right: inside the primary's right edge", {2500, 300}, {1920 - 220, 300}},
      {"below the primary only: onto its bottom", {600, 1500}, {600, 1080 - 125}},
      {"below both, nearer the left one", {-900, 1700}, {-900, 1440 - 125}},
      {"far off every monitor", {-2000000000, -2000000000}, {-1280, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_on_a_monitor(c.wanted, size, monitors), c.shown) << c.what;
  }
  // With no monitors there is nothing to measure against, and the wanted place comes back
  // unchanged.
  EXPECT_EQ(place_on_a_monitor({5000, 5000}, size, {}), (DesktopPoint{5000, 5000})) << "no monitor known";
}

}  // namespace
}  // namespace velorin
