#include <gtest/gtest.h>

#include "desktop/notifications.h"
#include "desktop/tray.h"
#include "logging/fatal.h"
#include "lib/program/setup.h"
#include "lib/shell/shell_commands.h"
#include "lib/shell/tray.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

using testing::FakeApp;

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = FakeApp::with_window_table();
    app->set_default_window_icon(desktop::RgbaImage{});
    desktop::install_tray_facility([this](const desktop::TrayIconOptions& options) {
      tray = options;
      return base::done();
    });
    desktop::install_notifier([this](const desktop::Notification& notification) {
      notifications.push_back(notification);
      return base::done();
    });
  }
  void TearDown() override {
    desktop::install_tray_facility({});
    desktop::install_notifier({});
  }

  std::shared_ptr<FakeApp> app;
  std::optional<desktop::TrayIconOptions> tray;
  std::vector<desktop::Notification> notifications;
};

TEST_F(TrayTest, BuildsTheThreeItemMenuAndActsOnEachItem) {
  ASSERT_TRUE(build_tray(app));
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Velorin by Quendarix");
  ASSERT_EQ(tray->menu.size(), 3u);
  EXPECT_EQ(tray->menu[0].id, "open");
  EXPECT_EQ(tray->menu[0].text, "Open Velorin");
  EXPECT_EQ(tray->menu[1].text, "Test race alert");
  EXPECT_EQ(tray->menu[2].text, "Quit Velorin");

  auto main = app->fake_window("main");
  auto state = main->state();
  state.visible = false;
  state.minimized = true;
  main->set_state(state);
  tray->on_menu_item("open");
  EXPECT_TRUE(main->state().visible);
  EXPECT_FALSE(main->state().minimized);
  EXPECT_TRUE(main->state().focused);

  tray->on_menu_item("alert");
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].title, "Velorin");
#ifdef _WIN32
  EXPECT_EQ(notifications[0].body, "Native Windows notifications are working.");
#else
  EXPECT_EQ(notifications[0].body, "Desktop notifications are working.");
#endif

  tray->on_menu_item("Quit");  // ids are compared whole and case-sensitively
  EXPECT_FALSE(app->exit_code());
  tray->on_menu_item("quit");
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(TrayTest, RevealRunsEveryStepWhateverTheOneBeforeAnswered) {
  auto main = app->fake_window("main");
  main->fail("show", "cannot show");
  main->fail("unminimize", "cannot unminimize");
  on_second_instance(app, {"velorin", "--autostart"}, "/");
  auto calls = main->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_focus"), calls.end());
}

TEST_F(TrayTest, MissingIconIsFatalAndAFailingTrayIsReturned) {
  app->set_default_window_icon(std::nullopt);
  EXPECT_THROW((void)build_tray(app), logging::Panic);

  app->set_default_window_icon(desktop::RgbaImage{});
  desktop::install_tray_facility([](const desktop::TrayIconOptions&) { return base::Status(base::fail("no tray here")); });
  auto built = build_tray(app);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no tray here");
}

TEST(WindowPolicy, CloseRequestHidesAnyWindowInsteadOfClosing) {
  auto app = FakeApp::with_window_table();
  for (const std::string label : {"main", "overlay-fuel"}) {
    auto window = app->fake_window(label);
    ASSERT_TRUE(window->show());
    desktop::WindowEvent close(desktop::WindowEventKind::close_requested);
    on_window_event(window, close);
    EXPECT_TRUE(close.close_prevented()) << label;
    EXPECT_FALSE(window->state().visible) << label;
    desktop::WindowEvent moved(desktop::WindowEventKind::moved);
    on_window_event(window, moved);
    EXPECT_FALSE(moved.close_prevented());
  }
}

// No tray (no tray service, or an icon that could not be made): the main window is minimised wherever it
// would be hidden, so the program stays reachable; other windows still hide on a close request.
TEST(WindowPolicy, WithoutATrayTheMainWindowIsMinimisedInsteadOfHidden) {
  struct Case {
    const char* name;
    bool icon_failed;
    bool service_running;
    bool main_hides;
  };
  for (const Case c : {Case{"tray shown", false, true, true}, Case{"no tray service", false, false, false},
                       Case{"icon not made", true, true, false}}) {
    SCOPED_TRACE(c.name);
    desktop::install_tray_facility([](const desktop::TrayIconOptions&) { return base::done(); },
                                   [&] { return c.service_running; });
    note_tray_missing(c.icon_failed);
    auto app = FakeApp::with_window_table();
    auto main = app->fake_window("main");
    auto widget = app->fake_window("overlay-fuel");
    ASSERT_TRUE(main->show());
    ASSERT_TRUE(widget->show());

    desktop::WindowEvent close(desktop::WindowEventKind::close_requested);
    on_window_event(main, close);
    EXPECT_TRUE(close.close_prevented());
    EXPECT_EQ(main->state().visible, !c.main_hides);
    EXPECT_EQ(main->state().minimized, !c.main_hides);
    desktop::WindowEvent widget_close(desktop::WindowEventKind::close_requested);
    on_window_event(widget, widget_close);
    EXPECT_FALSE(widget->state().visible);

    ASSERT_TRUE(main->show());
    ASSERT_TRUE(main->unminimize());
    EXPECT_TRUE(hide_to_tray(app));  // the "Minimize to tray" button
    EXPECT_EQ(main->state().visible, !c.main_hides);
    EXPECT_EQ(main->state().minimized, !c.main_hides);
  }
  note_tray_missing(false);
  desktop::install_tray_facility({});
}

TEST(AutostartFlag, OnlyTheExactWholeArgumentCounts) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"velorin", "--autostart"}, true},
      {{"--autostart", "velorin"}, true},
      {{"velorin", "--AUTOSTART"}, false},
      {{"velorin", "--autostart=1"}, false},
      {{"velorin", "-autostart"}, false},
      {{"velorin", "/autostart"}, false},
      {{"velorin"}, false},
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(launched_with_autostart_flag(arguments), expected);
}

}  // namespace
}  // namespace velorin
