// The Qt backend with a small asset set: windows from a table, pages that talk to the core through the
// bridge, events by label, the grant's refusals, and remote pages without a bridge. Runs offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop/app.h"
#include "desktop/app_context.h"
#include "support/test_env.h"

namespace velorin::desktop {
namespace {

// The main page runs every check itself and reports the outcomes through the own command "report".
const char* const MAIN_PAGE = R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>probe</title>
<script src="assets/probe.js"></script></head><body></body></html>)html";

const char* const PROBE_SCRIPT = R"js(
const outcome = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
(async () => {
  const bridge = window.VelorinDesktop;
  const results = { hasBridge: !!bridge, windowLabel: bridge && bridge.windowLabel };
  results.echo = await outcome(bridge.core.invoke('echo', { x: 10, y: 10.5, text: 'é' }));
  results.noArguments = await outcome(bridge.core.invoke('echo'));
  results.arrayArguments = await outcome(bridge.core.invoke('echo', [1, 2]));
  results.unknown = await outcome(bridge.core.invoke('Echo', {}));
  results.notText = await outcome(bridge.core.invoke(42, {}));
  results.refused = await outcome(bridge.core.invoke('desktop:window|start_dragging', {}));
  results.dialog = await outcome(bridge.core.invoke('desktop:dialog|message', {}));
  results.version = await outcome(bridge.core.invoke('desktop:app|version'));
  results.visible = await outcome(bridge.window.isVisible());
  results.failing = await outcome(bridge.core.invoke('failing', {}));
  results.later = await outcome(bridge.core.invoke('later', {}));
  const cyclic = {}; cyclic.self = cyclic;
  results.cyclic = await outcome(bridge.core.invoke('echo', cyclic));
  results.huge = await outcome(bridge.core.invoke('echo', { contents: 'a'.repeat(33 * 1024 * 1024) }));
  results.big = await outcome(bridge.core.invoke('size', { contents: 'b'.repeat(4 * 1024 * 1024) }));
  const received = [];
  const unlisten = await bridge.event.listen('tick', (event) => received.push(event.payload));
  const states = [];
  await bridge.event.listen('state', (event) => states.push(event.payload));
  await bridge.core.invoke('emit_ticks', {});
  await new Promise((resolve) => setTimeout(resolve, 300));
  unlisten();
  results.ticks = received;
  results.states = states;
  await bridge.core.invoke('report', results);
})();
)js";

const char* const WIDGET_PAGE = R"html(<!DOCTYPE html><html><head><title>widget</title></head>
<body><script>VelorinDesktop.core.invoke('widget_ready', { label: VelorinDesktop.windowLabel });</script></body></html>)html";

struct Observed {
  std::mutex mutex;
  Json report;
  std::vector<std::string> ready_widgets;
  std::vector<std::string> remote_reports;
  std::vector<std::string> app_origin_navigations;
  int top_level_windows = 0;
  struct Flags {
    bool frameless, on_top, tool, translucent, no_activation, fixed;
    int width, height;
  };
  std::map<std::string, Flags> flags;
};

TEST(QtBridge, PagesTalkToTheCoreThroughTheBridge) {
  testing::ScopedAppData data;
  AppContext context = build_app_context(AssetSet::from_files({
      {"/index.html", MAIN_PAGE},
      {"/assets/probe.js", PROBE_SCRIPT},
      {"/overlay-gear.html", WIDGET_PAGE},
  }));
  WindowSpec main = *find_window_spec("main");
  WindowSpec gear = *find_window_spec("overlay-gear");
  context.description.windows = {main, gear};

  Observed observed;
  std::atomic<bool> remote_checked{false};
  std::thread ticker;
  Builder builder;
  builder.command_handler([&](Invocation call, Responder respond) {
    const std::string& name = call.command;
    if (name == "echo") {
      respond(call.arguments);
    } else if (name == "size") {
      respond(Json(call.arguments["contents"].get<std::string>().size()));
    } else if (name == "failing") {
      respond(base::fail("the body failed"));
    } else if (name == "later") {
      std::thread([respond] { respond(Json("from a worker")); }).detach();
    } else if (name == "emit_ticks") {
      // Events from another thread, to the calling window by label; one to a window that does not listen.
      AppHandle app = call.app;
      // States sent while the UI thread is busy here: only the newest reaches the page.
      for (int i = 0; i < 50; ++i) (void)app->window("main")->emit_latest("state", Json{{"n", i}});
      ticker = std::thread([app] {
        for (int i = 0; i < 3; ++i) (void)app->emit_to("main", "tick", Json{{"n", i}});
        (void)app->emit_to("overlay-gear", "tick", Json{{"n", 99}});
        (void)app->emit_to("main", "other", Json{{"n", -1}});
      });
      respond(Json(nullptr));
    } else if (name == "widget_ready") {
      std::lock_guard lock(observed.mutex);
      observed.ready_widgets.push_back(call.arguments["label"].get<std::string>() + "@" + call.window_label);
      respond(Json(nullptr));
    } else if (name == "report") {
      {
        std::lock_guard lock(observed.mutex);
        observed.report = call.arguments;
      }
      respond(Json(nullptr));
      // A page of another origin: no bridge, and it can never reach the application's origin.
      WindowBuildOptions remote;
      remote.label = "member-site";
      remote.url = "data:text/html,<script>location.href='https://report.invalid/?bridge='+(typeof VelorinDesktop)</script>";
      remote.visible = false;
      AppHandle app = call.app;
      auto made = app->create_window(
          remote,
          [&, app](const std::string& label, const std::string& url) {
            if (url.starts_with("https://report.invalid/")) {
              {
                std::lock_guard lock(observed.mutex);
                observed.remote_reports.push_back(label + " " + url);
              }
              auto window = app->window("member-site");
              auto refused = window->navigate("/index.html");
              std::lock_guard lock(observed.mutex);
              observed.app_origin_navigations.push_back(refused.ok() ? "navigated" : refused.error());
              remote_checked = true;
              app->exit(0);
              return false;
            }
            return true;
          });
      if (!made) app->exit(3);
    } else {
      return false;
    }
    return true;
  });
  builder.setup_hook([&](const AppHandle& app) -> base::Status {
    std::lock_guard lock(observed.mutex);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->windowHandle()) continue;
      observed.top_level_windows++;
      observed.flags[widget->windowTitle().toStdString()] = {
          bool(widget->windowFlags() & Qt::FramelessWindowHint), bool(widget->windowFlags() & Qt::WindowStaysOnTopHint),
          (widget->windowFlags() & Qt::Tool) == Qt::Tool,        widget->testAttribute(Qt::WA_TranslucentBackground),
          widget->testAttribute(Qt::WA_ShowWithoutActivating),  widget->minimumSize() == widget->maximumSize(),
          widget->width(),                                        widget->height()};
    }
    // A stuck page must not hang the test run.
    QTimer::singleShot(60000, [app] { app->exit(2); });
    return base::done();
  });

  static char name[] = "bridge_test";
  static char* argv[] = {name, nullptr};
  int code = run_application(std::move(builder), std::move(context), 1, argv);
  if (ticker.joinable()) ticker.join();
  ASSERT_EQ(code, 0);

  std::lock_guard lock(observed.mutex);
  EXPECT_EQ(observed.top_level_windows, 2);
  const auto& main_flags = observed.flags.at("Velorin by Quendarix");
  EXPECT_FALSE(main_flags.frameless || main_flags.on_top || main_flags.tool || main_flags.translucent || main_flags.fixed);
  EXPECT_EQ(main_flags.width, 1440);
  EXPECT_EQ(main_flags.height, 900);
  const auto& gear_flags = observed.flags.at("Velorin Gear");
  EXPECT_TRUE(gear_flags.frameless && gear_flags.on_top && gear_flags.tool && gear_flags.translucent &&
              gear_flags.no_activation && gear_flags.fixed);
  EXPECT_EQ(gear_flags.width, 240);
  EXPECT_EQ(gear_flags.height, 150);

  EXPECT_EQ(observed.ready_widgets, std::vector<std::string>{"overlay-gear@overlay-gear"});
  const Json& report = observed.report;
  ASSERT_TRUE(report.is_object()) << report.dump();
  EXPECT_EQ(report["hasBridge"], true);
  EXPECT_EQ(report["windowLabel"], "main");
  EXPECT_EQ(report["echo"]["ok"], (Json{{"x", 10}, {"y", 10.5}, {"text", "é"}}));
  EXPECT_TRUE(report["echo"]["ok"]["x"].is_number_integer());
  EXPECT_EQ(report["noArguments"]["ok"], Json::object());
  EXPECT_EQ(report["arrayArguments"]["ok"], Json::array({1, 2}));
  EXPECT_EQ(report["unknown"]["error"], "Command Echo not found");
  EXPECT_EQ(report["notText"]["error"], "Command 42 not found");
  EXPECT_EQ(report["refused"]["error"], "Command desktop:window|start_dragging not allowed by ACL");
  EXPECT_EQ(report["dialog"]["error"], "Command desktop:dialog|message not allowed by ACL");
  EXPECT_EQ(report["version"]["ok"], "2.4.16");
  EXPECT_EQ(report["visible"]["ok"], true);
  EXPECT_EQ(report["failing"]["error"], "the body failed");
  EXPECT_EQ(report["later"]["ok"], "from a worker");
  EXPECT_TRUE(report["cyclic"]["error"].get<std::string>().starts_with("Command echo arguments are not JSON"));
  EXPECT_EQ(report["huge"]["error"], "Command call too large: its arguments exceed 32 MiB");
  EXPECT_EQ(report["big"]["ok"], 4 * 1024 * 1024);
  EXPECT_EQ(report["ticks"], (Json::array({{{"n", 0}}, {{"n", 1}}, {{"n", 2}}})));
  EXPECT_EQ(report["states"], (Json::array({{{"n", 49}}})));

  ASSERT_TRUE(remote_checked.load());
  EXPECT_EQ(observed.remote_reports, std::vector<std::string>{"member-site https://report.invalid/?bridge=undefined"});
  EXPECT_EQ(observed.app_origin_navigations,
            std::vector<std::string>{"a window of remote pages never loads the application's pages"});
}

}  // namespace
}  // namespace velorin::desktop
