/*
 * Checks choosing the game that feeds the overlay, from the shared record up to the commands
 * called by name. The record holds game, port, message, snapshot and a generation number that
 * rises with each selection, and a publisher has to hand back the generation it started from. A
 * command checks its arguments, changes the record, and only then hides widgets, empties caches
 * and sends an event, so a refusal leaves all of these untouched. Most tests replace the effects
 * with a recording list; the last one goes through the dispatcher with the real ones.
 */
#include <gtest/gtest.h>

#include "game_data/telemetry_json.h"
#include "lib/shell/shell_registration.h"
#include "lib/shell/overlay_game_commands.h"
#include "lib/telemetry/telemetry_state.h"
#include "overlay_games/overlay_game_state.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

// The process-wide record is shared by the tests of this file; each starts from a fresh one.
class OverlayGame : public ::testing::Test {
 protected:
  // The failed-lock mark goes first, then the content. The fresh record also sets the generation
  // back to 0, which later tests count from.
  void SetUp() override {
    overlay_games::overlay_game_state().clear_poison();
    overlay_games::overlay_game_state().with([](overlay_games::OverlayGameState& state) { state = overlay_games::OverlayGameState{}; });
  }
  // Cleared here as well, so that a test outside this fixture does not meet a record left
  // poisoned.
  void TearDown() override { overlay_games::overlay_game_state().clear_poison(); }

  // Records what the commands did to the rest of the program.
  std::vector<std::string> effects_seen;
  // The callbacks write into this fixture's list, in call order, so a test can compare the order
  // as well as the calls.
  OverlayGameEffects effects() {
    OverlayGameEffects e;
    e.hide_all_widgets = [this](const desktop::AppHandle&) { effects_seen.push_back("hide widgets"); };
    e.empty_snapshot_caches = [this] { effects_seen.push_back("empty caches"); };
    e.store_replay_support = [this](bool on) { effects_seen.push_back(on ? "replay on" : "replay off"); };
    return e;
  }
};

TEST_F(OverlayGame, StartsAsIracingOnTheDefaultPort) {
  const auto status = overlay_games::read_overlay_game_settings();
  EXPECT_EQ(status.game, "iracing");
  EXPECT_EQ(status.port, 20777);
  // Empty until a game is chosen; even choosing the default game would be a selection with a
  // message of its own.
  EXPECT_EQ(status.message, "");
  const auto snapshot = overlay_games::clone_overlay_game_snapshot();
  EXPECT_FALSE(snapshot.connected);
  EXPECT_EQ(snapshot.source, "");
  EXPECT_EQ(snapshot.message, "");
}

TEST_F(OverlayGame, SelectionPublishAndGenerations) {
  // Kept as the outdated generation for the publish further down.
  const auto before = overlay_games::read_overlay_game_selection().generation;
  const auto status = overlay_games::select_overlay_game("ac", 20777);
  EXPECT_EQ(overlay_game_status_json(status).dump(), R"({"game":"ac","port":20777,"message":"Waiting for telemetry"})");
  const auto selection = overlay_games::read_overlay_game_selection();
  EXPECT_EQ(selection.generation, before + 1);
  // The snapshot and the settings carry different waiting texts until a feed publishes; an
  // accepted publish then sets the settings' message from the snapshot.
  EXPECT_EQ(overlay_games::clone_overlay_game_snapshot().source, "overlay-game-waiting");
  EXPECT_EQ(overlay_games::clone_overlay_game_snapshot().message, "Waiting for selected game");

  // A snapshot built under the old generation is dropped; one under the current replaces snapshot and message.
  overlay_games::publish_overlay_game_snapshot(before, game_data::make_status_snapshot(false, "assetto-corsa", "old selection"));
  // Still the text from the selection, which shows that the late snapshot did not get through.
  EXPECT_EQ(overlay_games::read_overlay_game_settings().message, "Waiting for telemetry");
  overlay_games::publish_overlay_game_snapshot(selection.generation,
                                game_data::make_status_snapshot(false, "assetto-corsa", "Waiting for a live session"));
  EXPECT_EQ(overlay_games::read_overlay_game_settings().message, "Waiting for a live session");
  EXPECT_EQ(overlay_games::clone_overlay_game_snapshot().source, "assetto-corsa");
}

TEST_F(OverlayGame, WidgetsEachGameCanFill) {
  struct Case {
    const char* widget;
    bool iracing, f1, ac, lmu;
  };
  // The first game answers true in every row, even for a name that does not exist, so unknown
  // widgets are not refused for it. The others accept only widgets they can fill.
  const std::vector<Case> cases = {
      {"standings", true, true, false, false}, {"gforce", true, true, true, false}, {"flags", true, true, true, false},
      {"fuel", true, true, true, true},        {"relative", true, false, false, false},
      {"overlay", true, false, false, false},  {"no-such-widget", true, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlay_games::game_supports_widget("iracing", c.widget), c.iracing) << c.widget;
    EXPECT_EQ(overlay_games::game_supports_widget("f1", c.widget), c.f1) << c.widget;
    EXPECT_EQ(overlay_games::game_supports_widget("ac", c.widget), c.ac) << c.widget;
    EXPECT_EQ(overlay_games::game_supports_widget("lmu", c.widget), c.lmu) << c.widget;
  }
  // The form without a game name asks about the current selection, so its answer changes with this
  // call.
  overlay_games::select_overlay_game("lmu", 20777);
  EXPECT_FALSE(overlay_games::overlay_game_supports_widget("gforce"));
  EXPECT_TRUE(overlay_games::overlay_game_supports_widget("laptimes"));
}

TEST_F(OverlayGame, SetOverlayGameRefusesWithoutChangingAnything) {
  auto app = testing::FakeApp::with_window_table();
  app->clear_events();
  // Names must match exactly, with no change of case and no trimming. The ports 80 and 1023 lie
  // below the accepted range. The last name is built with its length so that the zero byte stays
  // in it; a comparison that stopped there would take it for "f1".
  for (const auto& [game, port] : std::vector<std::pair<std::string, std::uint16_t>>{
           {"F1", 20777}, {"Iracing", 20777}, {" lmu", 20777}, {"acc", 20777}, {"", 20777}, {"iracing", 80},
           {"f1", 1023}, {std::string(100000, 'f'), 20777}, {std::string("f1\0", 3), 20777}}) {
    auto answer = set_overlay_game(effects(), app, game, port);
    ASSERT_FALSE(answer) << game << " " << port;
    EXPECT_EQ(answer.error(), UNSUPPORTED_GAME_OR_PORT);
  }
  // Still the 0 from SetUp, so no refused call counted as a selection.
  EXPECT_EQ(overlay_games::read_overlay_game_selection().generation, 0u);
  EXPECT_TRUE(effects_seen.empty());
  EXPECT_TRUE(app->events().empty());
}

TEST_F(OverlayGame, SetOverlayGameSwitchesInOrderEvenToTheSameGame) {
  auto app = testing::FakeApp::with_window_table();
  // The two ends of the accepted port range. The second round picks the same game again and must
  // still do all the work.
  for (std::uint16_t port : {std::uint16_t{1024}, std::uint16_t{65535}}) {
    app->clear_events();
    effects_seen.clear();
    auto answer = set_overlay_game(effects(), app, "f1", port);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->game, "f1");
    EXPECT_EQ(answer->port, port);
    EXPECT_EQ(answer->message, "Waiting for telemetry");
    EXPECT_EQ(effects_seen, (std::vector<std::string>{"hide widgets", "empty caches"}));
    const auto events = app->events_named("velorin://telemetry");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[0].payload["connected"], false);
    EXPECT_EQ(events[0].payload["source"], "overlay-game-waiting");
    // Empty in the event, while the command's answer says "Waiting for telemetry".
    EXPECT_EQ(events[0].payload["message"], "");
    // An empty list rather than null, unlike the driver and telemetry, which are null until a feed
    // delivers data.
    EXPECT_EQ(events[0].payload["session_types"], desktop::Json::array());
    EXPECT_EQ(events[0].payload["driver"], nullptr);
    EXPECT_EQ(events[0].payload["telemetry"], nullptr);
  }
  // One step for each of the two calls, although the game did not change.
  EXPECT_EQ(overlay_games::read_overlay_game_selection().generation, 2u);
}

TEST_F(OverlayGame, PoisonedSelectionLeavesWidgetsCachesAndWindowsAlone) {
  // An exception that leaves the callback marks the record's lock as failed, as if a feed had died
  // while holding it.
  EXPECT_THROW(overlay_games::overlay_game_state().with([](overlay_games::OverlayGameState&) -> int { throw std::runtime_error("feed died"); }),
               std::runtime_error);
  auto app = testing::FakeApp::with_window_table();
  app->clear_events();
  auto answer = set_overlay_game(effects(), app, "ac", 20777);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GAME_SELECTION_UNAVAILABLE);
  // The selection is tried before any effect, so its failure leaves the widgets on screen and the
  // caches filled.
  EXPECT_TRUE(effects_seen.empty());
  EXPECT_TRUE(app->events().empty());
}

TEST_F(OverlayGame, ReplaySupportStoresThenEmptiesTheCaches) {
  EXPECT_TRUE(set_replay_support(effects(), true));
  // Storing the value it already has is no shortcut: the setting is written and the caches are
  // emptied again.
  EXPECT_TRUE(set_replay_support(effects(), true));
  EXPECT_FALSE(set_replay_support(effects(), false));
  EXPECT_EQ(effects_seen, (std::vector<std::string>{"replay on", "empty caches", "replay on", "empty caches",
                                                    "replay off", "empty caches"}));
}

TEST_F(OverlayGame, ThroughTheDispatcherWithTheProgramsOwnState) {
  Dispatcher dispatcher({1, 1});
  register_shell_commands(dispatcher);
  auto app = testing::FakeApp::with_window_table();
  // Sends a command by name as a page would. A command that never responds becomes a failure with
  // its own text, so the checks below fail instead of reading a missing answer.
  auto ask = [&](const std::string& command, desktop::Json arguments) {
    auto outcome = testing::call_command(
        [&](desktop::Invocation call, desktop::Responder respond) { return dispatcher.invoke(std::move(call), respond); },
        app, command, std::move(arguments));
    EXPECT_TRUE(outcome.handled) << command;
    return outcome.answer.value_or(base::Result<desktop::Json>(base::fail("<no answer>")));
  };

  // 70000 does not fit sixteen bits and is turned down while the arguments are decoded. Port 80
  // fits, reaches the command and gets the command's own text.
  EXPECT_EQ(ask("set_overlay_game", {{"game", "f1"}, {"port", 70000}}).error(),
            "invalid args `port` for command `set_overlay_game`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(ask("set_overlay_game", {{"game", "f1"}, {"port", 80}}).error(), UNSUPPORTED_GAME_OR_PORT);
  // Shown first, so that finding it hidden afterwards proves the real effect ran.
  auto widget = app->fake_window("overlay-fuel");
  ASSERT_TRUE(widget->show());
  EXPECT_EQ(ask("set_overlay_game", {{"game", "f1"}, {"port", 20777}})->dump(),
            R"({"game":"f1","port":20777,"message":"Waiting for telemetry"})");
  EXPECT_FALSE(widget->state().visible);
  EXPECT_EQ(ask("get_overlay_game_settings", desktop::Json::array())->dump(),
            R"({"game":"f1","port":20777,"message":"Waiting for telemetry"})");

  // Replay support: stored, read back whatever the arguments, and the caches are emptied each time,
  // also when one cache's lock has failed.
  EXPECT_EQ(*ask("get_replay_support", {{"enabled", true}}), desktop::Json(false));
  // Filled before the switch; otherwise the empty reading below would prove nothing.
  ASSERT_TRUE(SDK_SNAPSHOT_CACHE.store(game_data::make_status_snapshot(true, "iracing-sdk", "")));
  EXPECT_EQ(*ask("set_replay_support", {{"enabled", true}}), desktop::Json(true));
  EXPECT_EQ(SDK_SNAPSHOT_CACHE.read_if_fresh().status, CacheReadStatus::stale_or_empty);
  EXPECT_EQ(*ask("get_replay_support", nullptr), desktop::Json(true));
  // Leaves this cache's lock failed, so the next command has to get past it and still empty the
  // other cache.
  EXPECT_THROW(RELATIVE_SNAPSHOT_CACHE.with_entry([](auto&) { throw std::runtime_error("reader died"); }),
               std::runtime_error);
  ASSERT_TRUE(SDK_SNAPSHOT_CACHE.store(game_data::make_status_snapshot(true, "iracing-sdk", "")));
  EXPECT_EQ(*ask("set_replay_support", {{"enabled", false}}), desktop::Json(false));
  EXPECT_EQ(SDK_SNAPSHOT_CACHE.read_if_fresh().status, CacheReadStatus::stale_or_empty);
  EXPECT_EQ(*ask("get_replay_support", desktop::Json::object()), desktop::Json(false));
}

}  // namespace
}  // namespace velorin
