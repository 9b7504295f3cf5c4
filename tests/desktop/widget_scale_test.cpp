// The widget scale command through the Qt backend at a fractional scale factor (QT_SCALE_FACTOR 1.25, a
// common desktop setting): the window gets the logical size the command worked out, and its size reads
// back as the physical size the command sent. Runs offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/app_context.h"
#include "lib/widgets/widget_commands.h"
#include "platform/environment.h"
#include "support/test_env.h"

namespace velorin::desktop {
namespace {

struct Seen {
  double scale_factor = 0;
  int logical_width = 0, logical_height = 0;
  int physical_width = 0, physical_height = 0;
};

TEST(QtWidgetScale, SizesRoundTripExactlyAtAFractionalScaleFactor) {
  testing::ScopedAppData data;
  ASSERT_TRUE(platform::set_environment_variable("QT_SCALE_FACTOR", "1.25"));
  AppContext context = build_app_context(AssetSet::from_files({{"/index.html", "<html></html>"}}));
  context.description.windows = {*find_window_spec("main"), *find_window_spec("overlay-standings")};

  // The worked values: base size and scale, then the logical and physical sizes at 1.25.
  struct Case {
    std::uint32_t base_width, base_height;
    double scale;
    int logical_width, logical_height, physical_width, physical_height;
  };
  const std::vector<Case> cases = {
      {360, 220, 0.7, 265, 167, 332, 209}, {100, 100, 3.0, 177, 177, 222, 222}, {360, 220, 1.0, 378, 238, 473, 298},
      {360, 220, 1.5, 567, 357, 709, 447}, {0, 0, 1.0, 110, 74, 138, 93},      {100, 100, -1.0, 83, 83, 104, 104},
  };
  std::vector<Seen> seen;
  std::vector<std::string> failures;
  Builder builder;
  builder.setup_hook([&](const AppHandle& app) -> base::Status {
    QWidget* view = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->windowTitle() == QStringLiteral("Velorin Standings")) view = widget;
    }
    auto window = app->window("overlay-standings");
    for (const Case& c : cases) {
      if (auto scaled = apply_widget_scale(app, "standings", c.base_width, c.base_height, c.scale); !scaled) {
        failures.push_back(scaled.error());
      }
      auto physical = window->inner_size();
      auto factor = window->scale_factor();
      seen.push_back({factor ? *factor : 0, view ? view->width() : 0, view ? view->height() : 0,
                      physical ? physical->width : 0, physical ? physical->height : 0});
    }
    app->exit(0);
    return base::done();
  });
  static char name[] = "widget_scale_test";
  static char* argv[] = {name, nullptr};
  ASSERT_EQ(run_application(std::move(builder), std::move(context), 1, argv), 0);

  EXPECT_EQ(failures, std::vector<std::string>{});
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.base_width) + "x" + std::to_string(c.base_height) + " at " + std::to_string(c.scale));
    EXPECT_DOUBLE_EQ(seen[i].scale_factor, 1.25);
    EXPECT_EQ(seen[i].logical_width, c.logical_width);
    EXPECT_EQ(seen[i].logical_height, c.logical_height);
    EXPECT_EQ(seen[i].physical_width, c.physical_width);
    EXPECT_EQ(seen[i].physical_height, c.physical_height);
  }
}

}  // namespace
}  // namespace velorin::desktop
