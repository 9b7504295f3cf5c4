/*
 * Sends the widget commands through a Dispatcher with JSON arguments and checks the JSON that
 * comes back, against the windows of a FakeApp. The first test walks through the commands with
 * good arguments, the second shows that bad ones are refused while the window is left untouched.
 * Each test registers the commands itself, because the two differ in which test decides whether a
 * game offers a widget.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/commands/dispatcher.h"
#include "lib/widgets/widget_registration.h"
#include "lib/widgets/widget_windows.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

using testing::FakeApp;

class WidgetCommandsThroughTheDispatcher : public ::testing::Test {
 protected:
  // The set of visible widgets outlives a single test, so it is emptied here; the poison goes
  // first because a poisoned set takes no recorded changes.
  void SetUp() override {
    visible_widgets().clear_poison();
    visible_widgets().with([](WidgetLabelSet& labels) { labels.clear(); });
  }
  // The callback writes into a local, so this suits commands that answer before invoke returns;
  // otherwise the result is "no answer".
  base::Result<Json> ask(const std::string& command, Json arguments) {
    std::optional<base::Result<Json>> answer;
    EXPECT_TRUE(dispatcher.invoke({command, std::move(arguments), "main", app},
                                  [&](base::Result<Json> result) { answer = std::move(result); }))
        << command;
    if (!answer) return base::fail("no answer");
    return *answer;
  }

  std::shared_ptr<FakeApp> app = FakeApp::with_window_table();
  Dispatcher dispatcher{DispatcherOptions{1, 1}};
};

TEST_F(WidgetCommandsThroughTheDispatcher, AnswersAsTheirJsonValues) {
  register_widget_commands(dispatcher, [](const std::string& widget) { return widget != "radar"; });
  EXPECT_EQ(*ask("set_widget_visible", {{"widget", "fuel"}, {"visible", true}}), Json(true));
  EXPECT_EQ(clone_visible_widgets(), (WidgetLabelSet{"overlay-fuel"}));
  EXPECT_EQ(*ask("toggle_widget", {{"widget", "fuel"}}), Json(false));
  EXPECT_EQ(ask("toggle_widget", {{"widget", "radar"}}).error(), "Overlay unavailable for this game");
  EXPECT_EQ(*ask("set_overlay_visible", {{"visible", true}}), Json(true));
  EXPECT_EQ(*ask("hide_all_widgets", Json::object()), Json(nullptr));
  EXPECT_TRUE(clone_visible_widgets().empty());

  EXPECT_EQ(*ask("set_widget_position", {{"widget", "delta"}, {"x", -1200}, {"y", 40}}), Json(nullptr));
  // The position is answered as an array of x and y, not as an object, and may be negative.
  EXPECT_EQ(ask("get_widget_position", {{"widget", "delta"}})->dump(), "[-1200,40]");
  EXPECT_EQ(*ask("set_overlay_position", {{"x", 5}, {"y", 6}}), Json(nullptr));
  // Scale 3 is above the largest zoom and is clamped to 1.5.
  EXPECT_EQ(*ask("set_widget_scale", {{"widget", "gear"}, {"baseWidth", 100}, {"baseHeight", 100}, {"scale", 3}}),
            Json(nullptr));
  EXPECT_DOUBLE_EQ(app->fake_window("overlay-gear")->state().zoom, 1.5);
  // A base of 0 x 0 counts as 92 x 56, and 18 is added to each edge: 92 + 18 = 110 wide at zoom
  // 1.0.
  EXPECT_EQ(*ask("set_inputs_scale", {{"baseWidth", 0}, {"baseHeight", 0}, {"scale", 1.0}}), Json(nullptr));
  EXPECT_EQ(app->fake_window("overlay-inputs")->state().inner_size.width, 110);
  EXPECT_EQ(*ask("set_widget_size", {{"widget", "fuel"}, {"width", 0}, {"height", 0}}), Json(nullptr));
  EXPECT_EQ(*ask("start_widget_drag", {{"widget", "fuel"}}), Json(nullptr));
  EXPECT_EQ(*ask("set_widget_clickthrough", {{"widget", "fuel"}, {"enabled", true}}), Json(true));
  EXPECT_EQ(*ask("set_overlay_clickthrough", {{"enabled", false}}), Json(false));
  EXPECT_EQ(ask("set_widget_clickthrough", {{"widget", "Fuel"}, {"enabled", true}}).error(),
            "Unknown overlay widget: Fuel");
}

TEST_F(WidgetCommandsThroughTheDispatcher, BadArgumentsNeverReachTheWindow) {
  register_widget_commands(dispatcher);  // the overlay-game selection decides; iRacing offers every widget
  auto fuel = app->fake_window("overlay-fuel");
  EXPECT_EQ(ask("set_widget_size", {{"widget", "fuel"}, {"width", -1}, {"height", 10}}).error(),
            "invalid args `width` for command `set_widget_size`: invalid value: integer `-1`, expected u32");
  // Wrong types and ranges are refused, not converted: a string for a number, 4294967296 (2 to the
  // 32nd) for a 32-bit coordinate, and 1 for a boolean.
  EXPECT_FALSE(ask("set_widget_scale", {{"widget", "fuel"}, {"baseWidth", 1}, {"baseHeight", 1}, {"scale", "NaN"}}));
  EXPECT_FALSE(ask("set_widget_position", {{"widget", "fuel"}, {"x", 4294967296LL}, {"y", 0}}));
  EXPECT_FALSE(ask("set_widget_visible", {{"widget", "fuel"}, {"visible", 1}}));
  EXPECT_TRUE(fuel->calls().empty());
  // Toggling answers true, so the refused show above left the widget hidden.
  EXPECT_EQ(*ask("toggle_widget", {{"widget", "fuel"}}), Json(true));
}

}  // namespace
}  // namespace velorin
