#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/app_config.h"
#include "lib/widgets/widget_table.h"

namespace velorin {
namespace {

// The widget table and the window table name the same twenty windows in the same order.
TEST(WidgetTable, LabelsAreTheWidgetWindowsOfTheWindowTable) {
  std::vector<std::string> widget_windows;
  for (const auto& spec : desktop::window_table()) {
    if (spec.label != "main") widget_windows.push_back(spec.label);
  }
  std::vector<std::string> labels(WIDGET_WINDOW_LABELS.begin(), WIDGET_WINDOW_LABELS.end());
  EXPECT_EQ(labels, widget_windows);
}

// The groups keep their own delivery orders, and with the three windows the detail thread serves one by
// one they cover every widget window.
TEST(WidgetTable, TelemetryGroups) {
  using Labels = std::vector<std::string_view>;
  EXPECT_EQ(Labels(INSTANT_WIDGET_LABELS.begin(), INSTANT_WIDGET_LABELS.end()),
            (Labels{"overlay-inputs", "overlay-gear", "overlay-dash", "overlay-speed", "overlay-delta",
                    "overlay-gforce", "overlay-radar", "overlay-flags", "overlay-pit", "overlay-traffic",
                    "overlay-pace", "overlay-garage"}));
  EXPECT_EQ(Labels(RELATIVE_WIDGET_LABELS.begin(), RELATIVE_WIDGET_LABELS.end()),
            (Labels{"overlay-relative", "overlay-traffic"}));
  EXPECT_EQ(Labels(DETAIL_WIDGET_LABELS.begin(), DETAIL_WIDGET_LABELS.end()),
            (Labels{"overlay", "overlay-fuel", "overlay-laptimes", "overlay-tyres", "overlay-flags", "overlay-pit",
                    "overlay-pace", "overlay-garage"}));
  for (const auto& row : WIDGET_TABLE) {
    const bool single = row.id == "trackmap" || row.id == "standings" || row.id == "weather";
    EXPECT_NE(single, row.instant_place > 0 || row.relative_place > 0 || row.detail_place > 0) << row.id;
  }
}

}  // namespace
}  // namespace velorin
