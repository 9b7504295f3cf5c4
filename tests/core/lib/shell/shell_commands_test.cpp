#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "lib/shell/shell_registration.h"
#include "lib/shell/external_link.h"
#include "logging/log.h"
#include "lib/shell/shell_commands.h"
#include "lib/widgets/widget_windows.h"
#include "support/fake_desktop.h"
#include "support/test_env.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using desktop::Json;

// Fakes for the outside world, recording what they were handed.
struct FakeDesktop {
  std::vector<desktop::Notification> notifications;
  std::vector<std::string> opened_links;
  std::vector<std::string> opened_folders;
  base::Status notify_answer = base::done();
  base::Result<int> opener_answer = 0;

  ShellServices services() {
    ShellServices s;
    s.notify = [this](const desktop::Notification& n) {
      notifications.push_back(n);
      return notify_answer;
    };
    s.open_web_link = [this](const std::string& url) {
      opened_links.push_back(url);
      return opener_answer;
    };
    s.open_folder = [this](const std::string& folder) -> base::Status {
      opened_folders.push_back(folder);
      return base::done();
    };
    return s;
  }
};

TEST(ExternalLink, AcceptsHttpsAndOpensTheParsedForm) {
  struct Case {
    std::string url;
    std::string answer;  // the link handed on, or the refusal
  };
  const std::vector<Case> cases = {
      {"https://members.example.com/membersite/", "https://members.example.com/membersite/"},
      {"HTTPS://Example.com/Path?q=1#top", "https://Example.com/Path?q=1#top"},
      {"  https://example.com/\n", "https://example.com/"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com:8443/a", "https://example.com:8443/a"},
      {"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9"},
      {"https://example.com/a\"b", "https://example.com/a%22b"},
      {"http://example.com/", ONLY_HTTPS_LINKS},
      {"HTTP://example.com/", ONLY_HTTPS_LINKS},
      {"mailto:someone@example.com", ONLY_HTTPS_LINKS},
      {"file:///etc/passwd", ONLY_HTTPS_LINKS},
      {"javascript:alert(1)", ONLY_HTTPS_LINKS},
      {"velorin-custom://open", ONLY_HTTPS_LINKS},
      {"", INVALID_URL},
      {"   ", INVALID_URL},
      {"example.com", INVALID_URL},
      {"/relative/path", INVALID_URL},
      {"https://", INVALID_URL},
      {"https:///extra-slashes", "https://extra-slashes/"},
      {"https://exa mple.com/", INVALID_URL},
      {"https://example.com/a b", INVALID_URL},
      {"https://example.com/\tx", INVALID_URL},
      {"https://example.com/\x01x", INVALID_URL},
      {"https://example.com/\xC2\x85", INVALID_URL},
      {"https://example.com/\xFF", INVALID_URL},
      {"https://example.com:99999/", INVALID_URL},
      {"https://" + std::string(EXTERNAL_LINK_MAX_BYTES, 'a') + ".com/", INVALID_URL},
      {"https://user:secret@example.com/", NO_CREDENTIAL_LINKS},
      {"https://www.example.com@evil.example/", NO_CREDENTIAL_LINKS},
  };
  for (const auto& c : cases) {
    auto checked = check_external_link(c.url);
    EXPECT_EQ(checked ? *checked : checked.error(), c.answer) << c.url.substr(0, 80);
  }
}

TEST(OpenExternalUrl, RefusedLinksAreNeverHandedOnAndOpenerOutcomesAreAnswered) {
  FakeDesktop fake;
  const auto services = fake.services();
  EXPECT_EQ(open_external_url(services, "http://example.com").error(), ONLY_HTTPS_LINKS);
  EXPECT_EQ(open_external_url(services, "").error(), INVALID_URL);
  EXPECT_TRUE(fake.opened_links.empty());

  EXPECT_TRUE(open_external_url(services, " HTTPS://example.com/x "));
  EXPECT_EQ(fake.opened_links, std::vector<std::string>{"https://example.com/x"});

  fake.opener_answer = 1;
  EXPECT_EQ(open_external_url(fake.services(), "https://example.com/").error(), LINK_OPENER_FAILED);
  fake.opener_answer = base::fail("No such file or directory (os error 2)");
  EXPECT_EQ(open_external_url(fake.services(), "https://example.com/").error(), "No such file or directory (os error 2)");
}

TEST(Notifications, PassedOnAsReceivedWithThePluginsOutcome) {
  FakeDesktop fake;
  EXPECT_TRUE(send_notification(fake.services(), "", ""));
  EXPECT_TRUE(send_notification(fake.services(), "Race soon", "GT3 at Spa\nstarts in 10 min"));
  EXPECT_TRUE(send_test_notification(fake.services()));
  ASSERT_EQ(fake.notifications.size(), 3u);
  EXPECT_EQ(fake.notifications[1].body, "GT3 at Spa\nstarts in 10 min");
  EXPECT_EQ(fake.notifications[2].title, "Velorin");
  EXPECT_EQ(fake.notifications[2].body, "Velorin is ready to alert you when a better race is coming up.");

  fake.notify_answer = base::fail("org.freedesktop.Notifications was not provided");
  EXPECT_EQ(send_test_notification(fake.services()).error(), "org.freedesktop.Notifications was not provided");

  // A hostile size is refused whole, and nothing is shown.
  const auto before = fake.notifications.size();
  EXPECT_EQ(send_notification(fake.services(), "t", std::string(NOTIFICATION_TEXT_MAX_CHARS + 1, 'x')).error(),
            NOTIFICATION_TOO_LONG);
  EXPECT_EQ(fake.notifications.size(), before);

  // Without an installed notifier the default services say so.
  desktop::install_notifier(nullptr);
  EXPECT_EQ(send_test_notification(default_shell_services()).error(), desktop::NOTIFICATIONS_UNAVAILABLE);
}

TEST(MainWindowCommands, HideShowAndFocus) {
  auto empty = testing::FakeApp::empty();
  EXPECT_TRUE(hide_to_tray(empty));  // no "main": nothing to do
  EXPECT_TRUE(show_main_window(empty));

  auto app = testing::FakeApp::with_window_table();
  auto main = app->fake_window("main");
  auto widget = app->fake_window("overlay-fuel");
  main->clear_calls();
  widget->clear_calls();
  EXPECT_TRUE(hide_to_tray(app));
  EXPECT_FALSE(main->state().visible);
  EXPECT_TRUE(show_main_window(app));
  EXPECT_TRUE(main->state().visible);
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"hide", "show", "set_focus"}));
  EXPECT_TRUE(widget->calls().empty());

  main->clear_calls();
  main->fail("show", "window is gone");
  EXPECT_EQ(show_main_window(app).error(), "window is gone");
  EXPECT_EQ(main->calls(), std::vector<std::string>{"show"});  // no focus after a failed show
  main->fail("hide", "cannot hide");
  EXPECT_EQ(hide_to_tray(app).error(), "cannot hide");
}

TEST(ShellCommandsThroughTheDispatcher, FoldersLogAndDiagnostics) {
  testing::ScopedAppData data;
  FakeDesktop fake;
  Dispatcher dispatcher({2, 2});
  register_shell_commands(dispatcher, {fake.services(), platform::system_autostart_store()});

  auto ask = [&](const std::string& command, Json arguments) {
    std::promise<base::Result<Json>> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher.invoke({command, std::move(arguments), "main", nullptr},
                                  [&](base::Result<Json> result) { answer.set_value(std::move(result)); }));
    return future.get();
  };

  auto opened = ask("open_lmu_capture_folder", Json::object());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, Json(nullptr));
  const fs::path captures = data.root() / "Quendarix" / "Velorin" / "lmu-diagnostics";
  EXPECT_TRUE(fs::is_directory(captures));
  EXPECT_EQ(fake.opened_folders, std::vector<std::string>{captures.string()});

  auto diagnostics = ask("get_app_diagnostics", Json("whatever"));
  ASSERT_TRUE(diagnostics) << diagnostics.error();
  EXPECT_EQ(diagnostics->dump(), Json({{"version", "2.4.16"},
                                       {"platform", "linux"},
                                       {"logPath", (data.logs() / "velorin.log").string()},
                                       {"telemetryMode", "irsdk-authorized-events-plus-latest-snapshot"}})
                                     .dump());

  EXPECT_EQ(*ask("write_client_log", {{"level", "Warning"}, {"message", "page said\nhi"}}), Json(nullptr));
  EXPECT_NE(testing::read_file(data.logs() / "velorin.log").find("[WARN] page said hi\n"), std::string::npos);
  EXPECT_EQ(*ask("get_log_path", Json::array()), Json((data.logs() / "velorin.log").string()));

  // The link command answers the check's text through the dispatcher too.
  EXPECT_EQ(ask("open_external_url", {{"url", "http://example.com"}}).error(), ONLY_HTTPS_LINKS);
  EXPECT_EQ(ask("open_external_url", Json::object()).error(),
            "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
}

TEST(ShellCommandsThroughTheDispatcher, FailuresOfTheDataFolder) {
  testing::ScopedAppData data;
  // A file where the Velorin folder should be: nothing can be created below it.
  std::ofstream(data.root() / "Quendarix") << "in the way";
  FakeDesktop fake;
  Dispatcher dispatcher({1, 1});
  register_shell_commands(dispatcher, {fake.services(), platform::system_autostart_store()});
  auto ask = [&](const std::string& command) {
    std::optional<base::Result<Json>> answer;
    dispatcher.invoke({command, Json::object(), "main", nullptr}, [&](base::Result<Json> result) { answer = result; });
    return *answer;
  };
  for (const char* command : {"get_app_diagnostics", "get_log_path", "open_lmu_capture_folder"}) {
    auto answer = ask(command);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "Not a directory") << command;
  }
  EXPECT_TRUE(fake.opened_folders.empty());
}

TEST(ShellCommandsThroughTheDispatcher, AutoHideFlag) {
  Dispatcher dispatcher({1, 1});
  register_shell_commands(dispatcher, {FakeDesktop().services(), platform::system_autostart_store()});
  EXPECT_TRUE(AUTO_HIDE_WIDGETS.load());  // before any page has set it
  auto ask = [&](Json arguments) {
    std::optional<base::Result<Json>> answer;
    dispatcher.invoke({"set_auto_hide_widgets", std::move(arguments), "main", nullptr},
                      [&](base::Result<Json> result) { answer = result; });
    return *answer;
  };
  EXPECT_FALSE(ask({{"enabled", "true"}}));
  EXPECT_FALSE(ask(Json::object()));
  EXPECT_TRUE(AUTO_HIDE_WIDGETS.load());
  EXPECT_EQ(*ask({{"enabled", false}}), Json(false));
  EXPECT_FALSE(AUTO_HIDE_WIDGETS.load());
  EXPECT_EQ(*ask({{"enabled", true}}), Json(true));
}

}  // namespace
}  // namespace velorin
