/*
 * Calls the widget window functions directly on a FakeApp and checks the calls each fake window
 * received, its state, and the process-wide set of visible labels. The first half covers showing,
 * hiding and toggling, where the set and the real window can drift apart and each has its own
 * failure rules. The second half covers size, zoom, position, dragging and click-through on two
 * side-by-side monitors. There a place that was sent and the place actually shown may differ, and
 * several tests follow which of the two is answered.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/commands/dispatcher.h"
#include "lib/widgets/widget_commands.h"
#include "lib/widgets/widget_registration.h"
#include "lib/widgets/widget_windows.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

// The widgets a non-iRacing game offers in these tests (the session widget under its id "session" only).
bool lmu_like(const std::string& widget) {
  // Holds ids, not labels: "session" is offered while its alias "overlay" is not, which the game
  // tests below rely on.
  static const std::set<std::string> offered = {"fuel", "gear", "dash", "session"};
  return offered.count(widget) > 0;
}
bool every_widget(const std::string&) { return true; }

class WidgetWindows : public ::testing::Test {
 protected:
  // The visible set belongs to the process, not to the fixture, and a test may leave entries in
  // it; the poisoned-set test ends with overlay-fuel still recorded. The app is made anew, so
  // windows start without earlier calls or failures.
  void SetUp() override {
    visible_widgets().clear_poison();
    visible_widgets().with([](WidgetLabelSet& labels) { labels.clear(); });
    app = FakeApp::with_window_table();
  }
  std::shared_ptr<FakeWindow> window(const std::string& label) { return app->fake_window(label); }

  std::shared_ptr<FakeApp> app;
};

TEST_F(WidgetWindows, IdsMapExactlyToLabels) {
  // Two ids lead to the label "overlay"; the other ids shown here get the prefix "overlay-".
  const std::vector<std::pair<std::string, std::string>> mapped = {
      {"session", "overlay"}, {"overlay", "overlay"}, {"fuel", "overlay-fuel"}, {"garage", "overlay-garage"},
      {"trackmap", "overlay-trackmap"}};
  for (const auto& [id, label] : mapped) {
    auto answer = widget_window_label(id);
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ(*answer, label);
  }
  // The match is exact: no trimming, no change of case, and a window label is not accepted as an
  // id. The refused text is repeated unchanged in the message, line break included.
  for (const std::string id : {"", "Fuel", "overlay-fuel", "fuel ", "session\n"}) {
    auto answer = widget_window_label(id);
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), "Unknown overlay widget: " + id);
  }
  // Every table label is a window of the window table and the target of some id.
  for (const auto label : WIDGET_WINDOW_LABELS) {
    EXPECT_NE(app->window(std::string(label)), nullptr) << label;
  }
}

TEST_F(WidgetWindows, ShowStepsInOrderWithoutFocus) {
  auto answer = set_widget_visible(app, "fuel", true, every_widget);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  auto fuel = window("overlay-fuel");
  // Stacking and the page's flag come before show, so the page already knows it is visible when
  // the window appears. The exact list also proves that no focus call was sent.
  EXPECT_EQ(fuel->calls(), (std::vector<std::string>{"set_always_on_top true", "eval", "show"}));
  EXPECT_EQ(fuel->evaluated_scripts(), (std::vector<std::string>{"window.__velorinWidgetVisible=true"}));
  EXPECT_TRUE(fuel->state().visible);
  EXPECT_FALSE(fuel->state().focused);
  EXPECT_EQ(clone_visible_widgets(), (WidgetLabelSet{"overlay-fuel"}));

  // Showing again runs the steps again and keeps one entry.
  fuel->clear_calls();
  ASSERT_TRUE(set_widget_visible(app, "fuel", true, every_widget));
  EXPECT_EQ(fuel->calls(), (std::vector<std::string>{"set_always_on_top true", "eval", "show"}));
  EXPECT_EQ(clone_visible_widgets(), (WidgetLabelSet{"overlay-fuel"}));

  fuel->clear_calls();
  answer = set_widget_visible(app, "fuel", false, every_widget);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  // Hiding tells the page first and leaves the stacking alone.
  EXPECT_EQ(fuel->calls(), (std::vector<std::string>{"eval", "hide"}));
  EXPECT_EQ(fuel->evaluated_scripts().back(), "window.__velorinWidgetVisible=false");
  EXPECT_TRUE(clone_visible_widgets().empty());
}

TEST_F(WidgetWindows, IgnoredAndPassedOnFailures) {
  auto gear = window("overlay-gear");
  // Stacking and the page script are extras: when they fail, the window is still shown and
  // recorded.
  gear->fail("set_always_on_top", "no stacking");
  gear->fail("eval", "page gone");
  ASSERT_TRUE(set_widget_visible(app, "gear", true, every_widget));
  EXPECT_TRUE(gear->state().visible);
  EXPECT_EQ(clone_visible_widgets(), (WidgetLabelSet{"overlay-gear"}));

  // A failing show or hide, by contrast, is the command's own failure and its text is passed on.
  gear->fail("hide", "cannot hide");
  auto hidden = set_widget_visible(app, "gear", false, every_widget);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "cannot hide");
  EXPECT_TRUE(clone_visible_widgets().empty());  // removed before the window was touched

  auto dash = window("overlay-dash");
  dash->fail("show", "cannot show");
  auto shown = toggle_widget(app, "dash", every_widget);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "cannot show");
  // A show that failed leaves no label behind, so the set does not claim a widget that never
  // appeared.
  EXPECT_TRUE(clone_visible_widgets().empty());

  // Toggling asks the window for its state first; without that answer it cannot choose a direction
  // and returns the failure.
  dash->fail("is_visible", "no answer");
  auto queried = toggle_widget(app, "dash", every_widget);
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error(), "no answer");
}

TEST_F(WidgetWindows, ToggleFollowsTheRealWindowState) {
  auto answer = toggle_widget(app, "relative", every_widget);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  auto relative = window("overlay-relative");
  EXPECT_TRUE(relative->state().visible);

  answer = toggle_widget(app, "relative", every_widget);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_FALSE(relative->state().visible);

  // Hidden by another road (closing the window): the label stays recorded, the next toggle shows it.
  ASSERT_TRUE(toggle_widget(app, "relative", every_widget));
  // Hiding through the window itself bypasses the set, so the label stays. Toggling by the set
  // would now hide a hidden window; the answer true below shows that the window decides.
  ASSERT_TRUE(relative->hide());
  EXPECT_EQ(clone_visible_widgets(), (WidgetLabelSet{"overlay-relative"}));
  answer = toggle_widget(app, "relative", every_widget);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(relative->state().visible);
}

TEST_F(WidgetWindows, GameTestComesBeforeTheIdAndOnlyGuardsShowing) {
  ASSERT_TRUE(set_widget_visible(app, "radar", true, every_widget));

  // Another game selected: the radar is not offered, yet hiding it stays possible except by toggling.
  auto toggled = toggle_widget(app, "radar", lmu_like);
  // Toggling applies the game test in both directions, even though this toggle would have hidden
  // the radar. A plain hide skips the test, which leaves a way to put away a widget after the game
  // changed.
  ASSERT_FALSE(toggled);
  EXPECT_EQ(toggled.error(), "Overlay unavailable for this game");
  EXPECT_TRUE(window("overlay-radar")->state().visible);
  auto shown = set_widget_visible(app, "radar", true, lmu_like);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "Overlay unavailable for this game");
  ASSERT_TRUE(set_widget_visible(app, "radar", false, lmu_like));
  EXPECT_FALSE(window("overlay-radar")->state().visible);

  struct Case {
    const char* widget;
    bool visible;
    const WidgetSupportTest* supports;
    const char* error;
  };
  // Named objects are needed because the table stores pointers to them; they have to live until
  // the loop is done.
  const WidgetSupportTest iracing = every_widget;
  const WidgetSupportTest other = lmu_like;
  // The order of the two tests shows in the message: an unknown id gets the game's refusal when
  // shown under a game that does not offer it, and the unknown-id text when hidden, since hiding
  // skips the game test.
  const Case cases[] = {
      {"bogus", true, &iracing, "Unknown overlay widget: bogus"},
      {"bogus", true, &other, "Overlay unavailable for this game"},
      {"bogus", false, &other, "Unknown overlay widget: bogus"},
      {"overlay", true, &other, "Overlay unavailable for this game"},  // the alias is in no game's list
  };
  for (const auto& c : cases) {
    auto answer = set_widget_visible(app, c.widget, c.visible, *c.supports);
    ASSERT_FALSE(answer) << c.widget;
    EXPECT_EQ(answer.error(), c.error) << c.widget;
  }
  EXPECT_TRUE(set_widget_visible(app, "session", true, lmu_like));
}

TEST_F(WidgetWindows, MissingWindows) {
  // The ids are valid here but the app has no windows. Commands that take an id name it in the
  // message, the overlay commands have a text of their own, and set_inputs_scale reports like any
  // widget with the id "inputs".
  auto bare = FakeApp::empty();
  auto answer = toggle_widget(bare, "fuel", every_widget);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "fuel widget is unavailable");
  auto overlay = set_overlay_visible(bare, true);
  ASSERT_FALSE(overlay);
  EXPECT_EQ(overlay.error(), "Overlay window is unavailable");
  auto position = set_overlay_position(bare, 1, 2);
  ASSERT_FALSE(position);
  EXPECT_EQ(position.error(), "Overlay window is unavailable");
  auto clickthrough = set_overlay_clickthrough(bare, true);
  ASSERT_FALSE(clickthrough);
  EXPECT_EQ(clickthrough.error(), "Overlay window is unavailable");
  auto scaled = set_inputs_scale(bare, 100, 100, 1.0);
  ASSERT_FALSE(scaled);
  EXPECT_EQ(scaled.error(), "inputs widget is unavailable");
}

TEST_F(WidgetWindows, OverlayVisibleSkipsFlagAndStacking) {
  auto overlay = window("overlay");
  ASSERT_TRUE(set_overlay_visible(app, true));
  // The overlay command sends show or hide alone, unlike set_widget_visible with the id "session",
  // which works on the same window but also sets stacking and the page flag. Both keep the visible
  // set up to date.
  EXPECT_EQ(overlay->calls(), (std::vector<std::string>{"show"}));
  EXPECT_EQ(clone_visible_widgets(), (WidgetLabelSet{"overlay"}));
  overlay->clear_calls();
  ASSERT_TRUE(set_overlay_visible(app, false));
  EXPECT_EQ(overlay->calls(), (std::vector<std::string>{"hide"}));
  EXPECT_TRUE(clone_visible_widgets().empty());
}

TEST_F(WidgetWindows, HideAllEmptiesTheSetWhateverFails) {
  for (const char* id : {"session", "fuel", "pace", "garage"}) ASSERT_TRUE(set_widget_visible(app, id, true, every_widget));
  // One window refuses to hide and another cannot run its script. The loop must go on past both:
  // fuel stays on screen, pace is hidden all the same, and the set ends up empty in either case.
  window("overlay-fuel")->fail("hide", "stuck");
  window("overlay-pace")->fail("eval", "page gone");
  hide_all_widgets(app);
  EXPECT_TRUE(clone_visible_widgets().empty());
  EXPECT_TRUE(window("overlay-fuel")->state().visible);
  for (const char* label : {"overlay", "overlay-pace", "overlay-garage"}) EXPECT_FALSE(window(label)->state().visible);
  EXPECT_EQ(window("overlay-garage")->evaluated_scripts().back(), "window.__velorinWidgetVisible=false");
  EXPECT_FALSE(window("main")->calls().size() > 1);

  // Labels recorded for windows that no longer exist leave too.
  record_widget_visibility("overlay-tyres", true);
  // The app has no windows at all, so the set must be emptied by itself and not label by label as
  // windows are hidden.
  hide_all_widgets(FakeApp::empty());
  EXPECT_TRUE(clone_visible_widgets().empty());
}

TEST_F(WidgetWindows, PoisonedSetChangesNothingAndCopiesEmpty) {
  record_widget_visibility("overlay-fuel", true);
  // An exception thrown while the set is held poisons it, and it still reaches the caller.
  EXPECT_THROW(visible_widgets().with([](WidgetLabelSet&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  // This change is dropped, and a copy of a poisoned set is empty even though overlay-fuel is
  // still inside.
  record_widget_visibility("overlay-gear", true);
  EXPECT_TRUE(clone_visible_widgets().empty());
  // Commands still work on the windows themselves.
  ASSERT_TRUE(set_widget_visible(app, "gear", true, every_widget));
  EXPECT_TRUE(window("overlay-gear")->state().visible);
  hide_all_widgets(app);
  // Lifting the poison brings the old content back. Neither the gear shown nor the hide-all in
  // between touched it, so exactly the entry from before the failure remains.
  visible_widgets().clear_poison();
  EXPECT_EQ(clone_visible_widgets(), (WidgetLabelSet{"overlay-fuel"}));
}

// --- size, scale, position, drag and click-through ---

desktop::Monitor monitor(int x, int y, int width, int height) {
  desktop::Monitor m;
  m.position = {x, y};
  m.size = {width, height};
  return m;
}

class WidgetGeometryCommands : public WidgetWindows {
 protected:
  // Places a widget at a physical position on two side-by-side monitors, the right one at 1.25.
  std::shared_ptr<FakeWindow> place(const std::string& label, int x, int y, double scale_factor = 1.25) {
    auto target = window(label);
    auto state = target->state();
    state.position = {x, y};
    state.scale_factor = scale_factor;
    state.monitors = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)};
    state.monitor = state.monitors[0];  // the framework's guess; the largest part decides
    target->set_state(state);
    // Preparing the window must not show up in the call lists the tests compare.
    target->clear_calls();
    return target;
  }
};

TEST_F(WidgetGeometryCommands, SizeHasMinimumsAndOnlyInputsIsKeptOnItsMonitor) {
  // Raised to 160 x 56, fuel reaches from 4400 to 4560 and sticks out past the right edge at 4480,
  // yet it is not moved. Inputs is: 4470 + 64 = 4534 is pulled back to 4416, and 1430 + 56 = 1486
  // to 1384.
  auto fuel = place("overlay-fuel", 4400, 1400, 1.0);
  ASSERT_TRUE(set_widget_size(app, "fuel", 100, 40));
  EXPECT_EQ(fuel->calls(), (std::vector<std::string>{"scale_factor", "set_size 160x56"}));
  EXPECT_EQ(fuel->state().position.x, 4400);

  auto inputs = place("overlay-inputs", 4470, 1430, 1.0);
  ASSERT_TRUE(set_widget_size(app, "inputs", 10, 10));
  EXPECT_EQ(inputs->state().inner_size.width, 64);
  EXPECT_EQ(inputs->state().inner_size.height, 56);
  EXPECT_EQ(inputs->state().position.x, 4480 - 64);
  EXPECT_EQ(inputs->state().position.y, 1440 - 56);

  // Huge requests reach the window system as the largest edge it keeps, and the window stays reachable.
  ASSERT_TRUE(set_widget_size(app, "inputs", 4294967295u, 4294967295u));
  EXPECT_EQ(inputs->state().inner_size.width, WIDGET_MAX_PHYSICAL_EDGE);
  EXPECT_EQ(inputs->state().position.x, 1920);
  EXPECT_EQ(inputs->state().position.y, 0);
}

TEST_F(WidgetGeometryCommands, ScaleSetsZoomThenSizeThenKeepsOnMonitor) {
  // Mostly on the right monitor, sticking out at its right edge.
  auto standings = place("overlay-standings", 4200, 100);
  // 360 + 18 = 378 logical is 473 physical at 1.25. From 4200 that would end at 4673, so x goes
  // back to 4480 - 473 = 4007; y already fits and stays.
  ASSERT_TRUE(apply_widget_scale(app, "standings", 360, 220, 1.0));
  EXPECT_DOUBLE_EQ(standings->state().zoom, 1.0);
  EXPECT_EQ(standings->state().inner_size.width, 473);
  EXPECT_EQ(standings->state().inner_size.height, 298);
  EXPECT_EQ(standings->state().position.x, 4480 - 473);
  EXPECT_EQ(standings->state().position.y, 100);

  // Wholly inside: no move is sent.
  standings->clear_calls();
  // Zoom 0.7 gives a width of 332, and 4007 + 332 = 4339 is inside the edge at 4480. rfind with
  // position 0 tests whether the call begins with the given text.
  ASSERT_TRUE(apply_widget_scale(app, "standings", 360, 220, 0.1));
  EXPECT_DOUBLE_EQ(standings->state().zoom, 0.7);
  for (const auto& call : standings->calls()) EXPECT_NE(call.rfind("set_position", 0), 0u) << call;

  // The worked values: scale, zoom, the physical edge of a 100 x 100 base at the fake's factor of 1.25.
  struct Case {
    double scale;
    double zoom;
    int physical;
  };
  // For 1.2: 118 x 1.2 = 141.6 rounds up to 142, and 142 x 1.25 = 177.5 rounds up to 178. Values
  // that are not finite take zoom 1.0, so infinity gives 148 and not the 222 of the largest zoom.
  for (const Case& c : {Case{std::numeric_limits<double>::quiet_NaN(), 1.0, 148},
                        Case{std::numeric_limits<double>::infinity(), 1.0, 148},
                        Case{-std::numeric_limits<double>::infinity(), 1.0, 148}, Case{-1.0, 0.7, 104},
                        Case{0.1, 0.7, 104}, Case{3.0, 1.5, 222}, Case{1.2, 1.2, 178}}) {
    ASSERT_TRUE(apply_widget_scale(app, "standings", 100, 100, c.scale)) << c.scale;
    EXPECT_DOUBLE_EQ(standings->state().zoom, c.zoom) << c.scale;
    EXPECT_EQ(standings->state().inner_size.width, c.physical) << c.scale;
    EXPECT_EQ(standings->state().inner_size.height, c.physical) << c.scale;
  }
}

TEST_F(WidgetGeometryCommands, ScaleFailuresAndUnreadableMonitors) {
  auto pace = place("overlay-pace", 4400, 100);
  pace->fail("set_zoom", "zoom refused");
  auto zoomed = apply_widget_scale(app, "pace", 360, 220, 1.0);
  ASSERT_FALSE(zoomed);
  EXPECT_EQ(zoomed.error(), "zoom refused");
  // The steps stop at the first refusal: without the zoom no size is sent. Nothing is rolled back
  // either, as the next case shows with the zoom of 1.2 that remains after the size was refused.
  for (const auto& call : pace->calls()) EXPECT_NE(call.rfind("set_size", 0), 0u) << call;

  pace->clear_failures();
  pace->fail("set_size", "size refused");
  auto sized = apply_widget_scale(app, "pace", 360, 220, 1.2);
  ASSERT_FALSE(sized);
  EXPECT_EQ(sized.error(), "size refused");
  EXPECT_DOUBLE_EQ(pace->state().zoom, 1.2);  // the earlier step stays

  // Position and factor are needed to keep the window on its monitor. If either cannot be read,
  // the command still succeeds but does not move the window, although at 4400 it sticks out on the
  // right.
  for (const char* unreadable : {"outer_position", "scale_factor"}) {
    // place() resets the state but not the failures, so those are cleared separately before each
    // round.
    pace->clear_failures();
    place("overlay-pace", 4400, 100);
    pace->fail(unreadable, "unreadable");
    ASSERT_TRUE(apply_widget_scale(app, "pace", 360, 220, 1.0)) << unreadable;
    EXPECT_EQ(pace->state().position.x, 4400) << unreadable;
  }
  // No monitor list and no current monitor: the size changes, no move.
  pace->clear_failures();
  // A copy that is used again below, where setting it also puts back the size from before the next
  // command.
  auto state = pace->state();
  state.monitors.clear();
  state.monitor.reset();
  pace->set_state(state);
  ASSERT_TRUE(apply_widget_scale(app, "pace", 500, 300, 1.0));
  EXPECT_EQ(pace->state().inner_size.width, 648);
  EXPECT_EQ(pace->state().position.x, 4400);

  pace->fail("set_position", "move refused");
  // With an empty monitor list the current monitor serves instead. The window at 4400 lies outside
  // 0 to 1920, so a move is attempted, and this time its refusal is the command's answer.
  state.monitor = monitor(0, 0, 1920, 1080);
  pace->set_state(state);
  auto moved = apply_widget_scale(app, "pace", 500, 300, 1.0);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "move refused");
}

TEST_F(WidgetGeometryCommands, InputsScaleIsTheInputsWidgetsScale) {
  auto inputs = place("overlay-inputs", 4400, 100);
  // 378 x 1.5 = 567 logical, and 567 x 1.25 = 708.75 rounds up to 709. The result is the same as a
  // scale command for the id "inputs", with the pull back from the edge at 4480 included.
  ASSERT_TRUE(set_inputs_scale(app, 360, 220, 1.5));
  EXPECT_DOUBLE_EQ(inputs->state().zoom, 1.5);
  EXPECT_EQ(inputs->state().inner_size.width, 709);
  EXPECT_EQ(inputs->state().position.x, 4480 - 709);
}

// Turns an answer into a pair that can be compared in one line. A failure becomes (-1, -1), which
// none of the tests expects as a real place.
std::pair<int, int> answered(const base::Result<desktop::PhysicalPosition>& position) {
  return position ? std::pair{position->x, position->y} : std::pair{-1, -1};
}

TEST_F(WidgetGeometryCommands, APlaceOnNoMonitorIsShownOnTheNearestAndAnsweredBackUntilTheUserMovesIt) {
  auto speed = place("overlay-speed", 100, 100, 1.0);
  auto state = speed->state();
  state.monitors = {monitor(0, 0, 1920, 1080)};  // the monitor on the right is unplugged
  state.outer_size = {220, 125};
  speed->set_state(state);

  // x 3000 lies beyond the one remaining monitor, which ends at 1920, so the window is shown at
  // 1920 - 220 = 1700. The place sent is remembered and answered, so a caller that saves the
  // answer does not lose the place on the missing monitor.
  ASSERT_TRUE(set_widget_position(app, "speed", 3000, 200));
  EXPECT_EQ(speed->state().position.x, 1920 - 220) << "inside the nearest monitor";
  EXPECT_EQ(speed->state().position.y, 200);
  EXPECT_EQ(speed->state().outer_size.width, 220) << "at its size";
  EXPECT_EQ(answered(get_widget_position(app, "speed")), std::pair(3000, 200)) << "the place sent stays the saved one";

  // Kept on its monitor by a scale change: still the program's placing, not the user's.
  ASSERT_TRUE(apply_widget_scale(app, "speed", 360, 220, 1.0));
  EXPECT_EQ(speed->state().position.x, 1920 - 378);
  EXPECT_EQ(answered(get_widget_position(app, "speed")), std::pair(3000, 200));

  // The user moves it: its real place from then on.
  state = speed->state();
  // Writing the position into the state stands for a move by the user, since no widget command is
  // involved.
  state.position = {800, 600};
  speed->set_state(state);
  EXPECT_EQ(answered(get_widget_position(app, "speed")), std::pair(800, 600));

  // Sent off every monitor again and then onto one: placed as sent, nothing remembered.
  ASSERT_TRUE(set_widget_position(app, "speed", -5000, 200));
  EXPECT_EQ(speed->state().position.x, 0);
  // The window already stands at (0, 200) from the call before, so its real position does not
  // change. The answer is right only if the remembered -5000 was dropped by this command.
  ASSERT_TRUE(set_widget_position(app, "speed", 0, 200));
  EXPECT_EQ(answered(get_widget_position(app, "speed")), std::pair(0, 200));

  // A failed move remembers nothing either, and unreadable monitors leave the place as sent.
  speed->fail("set_position", "move refused");
  EXPECT_EQ(set_widget_position(app, "speed", 3000, 200).error(), "move refused");
  speed->clear_failures();
  // The refused place must not be answered: the window never left (0, 200).
  EXPECT_EQ(answered(get_widget_position(app, "speed")), std::pair(0, 200));
  speed->fail("available_monitors", "no monitors");
  // Without a monitor list nobody can say that x 3000 is off every monitor, so it goes to the
  // window unchanged.
  ASSERT_TRUE(set_widget_position(app, "speed", 3000, 200));
  EXPECT_EQ(speed->state().position.x, 3000);
}

TEST_F(WidgetGeometryCommands, ADropIsTheWidgetsPlaceAndTheMainWindowHearsIt) {
  auto speed = place("overlay-speed", 100, 100, 1.0);
  auto state = speed->state();
  state.monitors = {monitor(0, 0, 1920, 1080)};
  state.outer_size = {220, 125};
  speed->set_state(state);
  // Shown for a place on an unplugged monitor: that place is what it answers until the user moves it.
  ASSERT_TRUE(set_widget_position(app, "speed", 3000, 200));
  EXPECT_EQ(answered(get_widget_position(app, "speed")), std::pair(3000, 200));
  app->clear_events();

  // Starting the drag only arms the report. The drop that follows settles the place, replaces the
  // remembered one from the unplugged monitor, and sends one event to the main window.
  ASSERT_TRUE(start_widget_drag(app, "speed"));
  EXPECT_TRUE(app->events().empty()) << "nothing is told before the drop";
  speed->drop_at({700, 500});
  auto dropped = app->events_named(std::string(WIDGET_DROPPED_EVENT));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].target, "main");
  EXPECT_EQ(dropped[0].payload, (Json{{"widget", "speed"}, {"x", 700}, {"y", 500}}));
  EXPECT_EQ(answered(get_widget_position(app, "speed")), std::pair(700, 500)) << "the drop, not the place sent";

  // Dropped where no monitor is now: brought back onto the nearest at its size before the place is told.
  app->clear_events();
  ASSERT_TRUE(start_widget_drag(app, "speed"));
  // 2500 is past the edge at 1920, so the window comes back to 1700. The event must carry this
  // corrected place, because it is what get_widget_position answers from now on.
  speed->drop_at({2500, 300});
  EXPECT_EQ(speed->state().position.x, 1920 - 220);
  EXPECT_EQ(speed->state().position.y, 300);
  dropped = app->events_named(std::string(WIDGET_DROPPED_EVENT));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].payload, (Json{{"widget", "speed"}, {"x", 1920 - 220}, {"y", 300}}));
  EXPECT_EQ(answered(get_widget_position(app, "speed")), std::pair(1920 - 220, 300));

  // One drop per drag: a later move of the window tells nothing.
  app->clear_events();
  // No drag was started, so this stands for a move from elsewhere; the report of the previous drag
  // is used up.
  speed->drop_at({10, 10});
  EXPECT_TRUE(app->events().empty());
  // An unreadable place after the drop tells nothing either.
  ASSERT_TRUE(start_widget_drag(app, "speed"));
  speed->fail("outer_position", "unreadable");
  speed->drop_at({20, 20});
  EXPECT_TRUE(app->events().empty());
}

// A size command for a window that is still being mapped is put off, together with its answer, and
// does not block the caller. The answer variable is written by the callback after invoke has
// returned, so it must live longer than the wait.
TEST_F(WidgetGeometryCommands, SizeCommandsRunOnceTheWindowHasItsPlace) {
  Dispatcher dispatcher{DispatcherOptions{1, 1}};
  register_widget_commands(dispatcher, every_widget);
  auto fuel = place("overlay-fuel", 100, 100, 1.0);
  fuel->set_being_mapped(true);  // shown, but the window manager has not put it on screen yet
  const int before = fuel->state().inner_size.width;
  std::optional<base::Result<Json>> answer;
  ASSERT_TRUE(dispatcher.invoke({"set_widget_size", Json{{"widget", "fuel"}, {"width", 300}, {"height", 200}}, "main", app},
                                [&](base::Result<Json> result) { answer = std::move(result); }));
  EXPECT_FALSE(answer) << "answers once done, and nothing waits meanwhile";
  EXPECT_EQ(fuel->state().inner_size.width, before);
  // The end of mapping runs the waiting command at once, so answer and new size are there on the
  // next line.
  fuel->set_being_mapped(false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(**answer, Json(nullptr));
  EXPECT_EQ(fuel->state().inner_size.width, 300);

  // A widget without a window answers its failure at once.
  answer.reset();
  // An unknown id has no window to wait for, so the failure must not be put off.
  ASSERT_TRUE(dispatcher.invoke({"set_widget_scale", Json{{"widget", "nope"}, {"baseWidth", 1}, {"baseHeight", 1}, {"scale", 1.0}}, "main", app},
                                [&](base::Result<Json> result) { answer = std::move(result); }));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "Unknown overlay widget: nope");
}

TEST_F(WidgetGeometryCommands, PositionDragAndClickthrough) {
  ASSERT_TRUE(set_widget_position(app, "delta", -1200, 40));
  auto position = get_widget_position(app, "delta");
  ASSERT_TRUE(position);
  EXPECT_EQ(position->x, -1200);
  EXPECT_EQ(position->y, 40);
  // The limits of a 32-bit int pass through unchanged. The lowest one is written as -2147483647 -
  // 1 because 2147483648 itself does not fit an int.
  ASSERT_TRUE(set_widget_position(app, "delta", -2147483647 - 1, 2147483647));
  EXPECT_EQ(get_widget_position(app, "delta")->x, -2147483647 - 1);

  ASSERT_TRUE(set_overlay_position(app, 7, 8));
  EXPECT_EQ(window("overlay")->state().position.y, 8);

  // The answer repeats the value that was set, so false below means "switched off" and not a
  // failure; failures arrive as errors.
  auto enabled = set_widget_clickthrough(app, "flags", true);
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(*enabled);
  EXPECT_TRUE(window("overlay-flags")->state().ignore_cursor_events);
  ASSERT_TRUE(start_widget_drag(app, "flags"));  // sent even while clicks pass through
  EXPECT_EQ(window("overlay-flags")->calls().back(), "start_dragging");
  auto overlay = set_overlay_clickthrough(app, false);
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(*overlay);

  window("overlay-flags")->fail("start_dragging", "no drag");
  auto drag = start_widget_drag(app, "flags");
  ASSERT_FALSE(drag);
  EXPECT_EQ(drag.error(), "no drag");
  // These calls share the id lookup, so an unknown id fails in each of them before there is a
  // window to work on.
  for (auto answer : {get_widget_position(app, "nope").ok(), set_widget_clickthrough(app, "nope", true).ok(),
                      set_widget_size(app, "nope", 1, 1).ok(), start_widget_drag(app, "nope").ok()}) {
    EXPECT_FALSE(answer);
  }
  EXPECT_EQ(set_widget_position(app, "nope", 0, 0).error(), "Unknown overlay widget: nope");
}

}  // namespace
}  // namespace velorin
