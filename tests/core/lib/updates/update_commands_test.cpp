/*
 * Drives the app-update commands through a Dispatcher, with the network, clock, process check,
 * notifications, data folder and program start replaced by lambdas. Site builds a manifest that
 * matches its installer body and serves both, and the fixture's call() sends a command in the name
 * of a window and hands back its answer. The lambdas count or record what reaches them in fixture
 * members, so a test can show both what a command did and what it never got as far as doing. The
 * last test works without the fixture, because it needs services whose start_program was not set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_updates/installer.h"
#include "app_updates/simulator_guard.h"
#include "app_updates/sha256.h"
#include "lib/updates/updates_registration.h"
#include "net/hosts.h"
#include "support/fake_desktop.h"
#include "support/test_env.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

// The address has to be on MAKER_HOST: a manifest pointing at another host is refused, as the end
// of the check test shows.
std::string installer_of(const std::string& version) {
  return "https://" + std::string(net::MAKER_HOST) + "/downloads/Velorin-" + version + "-x64-Setup.exe";
}

// The maker's site answering the manifest (and the installer) with fixed bodies.
struct Site {
  std::string manifest;
  long manifest_status = 200;
  std::string installer;
  int requests = 0;

  // The client's callback holds a pointer to this Site, so the Site must outlive the client and
  // stay where it is. Changes to the bodies or the status after this call are still seen, since
  // they are read when a request arrives.
  app_updates::UpdateClient client() {
    return app_updates::UpdateClient(
        [this](const app_updates::UpdateGet& request, const app_updates::HeadHandler& on_head,
               const app_updates::PieceHandler& on_piece) -> base::Result<app_updates::UpdateGetEnd> {
          ++requests;
          // The address decides which body is served. A request without the manifest's file name
          // gets the installer with status 200, so manifest_status cannot disturb a download.
          const bool is_manifest = request.url.find("velorin-update.json") != std::string::npos;
          if (on_head({is_manifest ? manifest_status : 200, std::nullopt}) == app_updates::StreamStep::stop) {
            return app_updates::UpdateGetEnd::stopped;
          }
          (void)on_piece(is_manifest ? manifest : installer);
          return app_updates::UpdateGetEnd::complete;
        },
        app_updates::UPDATE_CLIENT_LIMIT);
  }

  // Digest and size are taken from the installer body as it is now, so set installer before
  // publishing. The extra text is spliced in just before the closing brace and must therefore
  // bring its own leading comma, as in ,"notes":"Faster".
  void publish(const std::string& version, const std::string& extra = "") {
    app_updates::Sha256 digest;
    digest.update(installer);
    manifest = "{\"version\":\"" + version + "\",\"url\":\"" + installer_of(version) + "\",\"sha256\":\"" +
               digest.hex_digest() + "\",\"size\":" + std::to_string(installer.size()) + extra + "}";
  }
};

class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.installer = "MZ installer bytes";
    services.running_version = "2.4.16";
    services.build_client = [this]() -> base::Result<app_updates::UpdateClient> { return site.client(); };
    services.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'765'000'000)); };
    // The count goes up before the failure is looked at, so a failing check is counted too; zero
    // means the command never asked.
    services.find_running_simulator = [this]() -> base::Result<bool> {
      ++process_checks;
      if (process_failure) return base::fail(*process_failure);
      return simulator_running;
    };
    services.notify = [this](const desktop::Notification& notification) -> base::Status {
      notifications.push_back(notification);
      return base::fail("no notification service");  // ignored by the command
    };
    services.local_data_folder = [this]() -> base::Result<fs::path> { return data.root(); };
    // Program and arguments go into one flat list, program first, so a start with two arguments
    // leaves three entries.
    services.start_program = [this](const fs::path& program, const std::vector<std::string>& arguments) -> base::Status {
      started.push_back(program.string());
      for (const auto& argument : arguments) started.push_back(argument);
      return base::done();
    };
    register_update_commands(dispatcher, services);
  }

  // Sends one command and returns its answer. A command that is unknown or leaves no answer fails
  // the test here and comes back as "no answer", so the empty optional is never dereferenced.
  base::Result<desktop::Json> call(const std::string& command, desktop::Json arguments = desktop::Json::object(),
                                   const std::string& window = "main") {
    auto outcome = testing::call_command([this](desktop::Invocation invocation, desktop::Responder respond) {
      return dispatcher.invoke(std::move(invocation), std::move(respond));
    }, app, command, std::move(arguments), window);
    EXPECT_TRUE(outcome.handled && outcome.answer) << command;
    return outcome.answer ? *outcome.answer : base::fail("no answer");
  }

  testing::ScopedAppData data;
  Site site;
  UpdateServices services;
  Dispatcher dispatcher;
  std::shared_ptr<testing::FakeApp> app = testing::FakeApp::with_window_table();
  bool simulator_running = false;
  std::optional<std::string> process_failure;
  int process_checks = 0;
  std::vector<desktop::Notification> notifications;
  std::vector<std::string> started;
};

TEST_F(UpdateCommandsTest, CheckAnswersTheStatusRecord) {
  struct Case {
    std::string version;
    std::string extra;
    desktop::Json expected;
  };
  // Versions compare number by number: 2.4.9 is older than the running 2.4.16 because 9 < 16,
  // although as text it would sort after it. A manifest without notes still answers an empty notes
  // field, while an answer with nothing newer leaves out version and notes.
  const Case cases[] = {
      {"2.5.0", ",\"notes\":\"Faster\"",
       {{"configured", true}, {"available", true}, {"version", "2.5.0"}, {"notes", "Faster"}}},
      {"2.5.0", "", {{"configured", true}, {"available", true}, {"version", "2.5.0"}, {"notes", ""}}},
      {"2.4.16", "", {{"configured", true}, {"available", false}}},
      {"2.4.9", "", {{"configured", true}, {"available", false}}},
  };
  for (const auto& c : cases) {
    site.publish(c.version, c.extra);
    auto answer = call("check_app_update");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.version;
  }
  // A 204 counts as "no update" and is a normal answer; the 404 below is an error that carries the
  // status.
  site.manifest_status = 204;
  EXPECT_EQ(*call("check_app_update"), (desktop::Json{{"configured", true}, {"available", false}}));
  site.manifest_status = 404;
  EXPECT_EQ(call("check_app_update").error(), "Update service returned 404 Not Found.");
  // Newer version, 64 hex digits and a size, but an address on another host: the check itself
  // fails, so such an update is not even offered.
  site.manifest_status = 200;
  site.manifest = "{\"version\":\"2.5.0\",\"url\":\"https://example.invalid/\",\"sha256\":\"" + std::string(64, 'a') +
                  "\",\"size\":9}";
  EXPECT_EQ(call("check_app_update").error(), app_updates::UNEXPECTED_DOWNLOAD_ADDRESS);
}

TEST_F(UpdateCommandsTest, EveryCommandIsForTheMainWindowOnly) {
  const std::pair<const char*, desktop::Json> calls[] = {
      {"check_app_update", desktop::Json::object()},
      {"update_simulator_running", desktop::Json::object()},
      {"notify_app_update", {{"version", "2.5.0"}}},
      {"install_app_update", {{"version", "2.5.0"}}},
  };
  for (const auto& [command, arguments] : calls) {
    auto answer = call(command, arguments, "overlay-session");
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), UPDATES_MAIN_WINDOW_ONLY) << command;
  }
  // The window is tested before any work: neither the site nor the process list was consulted for
  // the refused calls.
  EXPECT_EQ(site.requests, 0);
  EXPECT_EQ(process_checks, 0);
}

TEST_F(UpdateCommandsTest, SimulatorQuestionAndReminder) {
  EXPECT_EQ(*call("update_simulator_running"), desktop::Json(false));
  simulator_running = true;
  EXPECT_EQ(*call("update_simulator_running"), desktop::Json(true));
  // 2.5.0 is newer than 2.4.16, yet a running simulator holds the reminder back, which is answered
  // as false and not as an error.
  EXPECT_EQ(*call("notify_app_update", {{"version", "2.5.0"}}), desktop::Json(false));
  EXPECT_TRUE(notifications.empty());

  simulator_running = false;
  process_checks = 0;
  EXPECT_EQ(*call("notify_app_update", {{"version", "2.4.16"}}), desktop::Json(false));
  EXPECT_EQ(*call("notify_app_update", {{"version", "1.0.0"}}), desktop::Json(false));
  EXPECT_EQ(process_checks, 0);  // not newer: no process is looked at
  EXPECT_EQ(call("notify_app_update", {{"version", "v2.5"}}).error(), app_updates::INVALID_UPDATE_VERSION);

  // The pre-release 2.5.0-rc.1 counts as newer than 2.4.16. The answer is true although the notify
  // lambda reports a failure, so true means the reminder was sent off, not that it was displayed.
  EXPECT_EQ(*call("notify_app_update", {{"version", "2.5.0-rc.1"}}), desktop::Json(true));
  EXPECT_EQ(*call("notify_app_update", {{"version", "2.5.0-rc.1"}}), desktop::Json(true));  // no memory
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[0].title, "Velorin update available");
  EXPECT_EQ(notifications[0].body, "Velorin 2.5.0-rc.1 is ready. Open Velorin to update directly to the newest version.");

  // A failed process check is passed on by both commands and is not taken as "no simulator
  // running". The reminder needs a newer version here, since an older one would answer before the
  // check.
  process_failure = app_updates::PROCESS_CHECK_FAILED;
  EXPECT_EQ(call("update_simulator_running").error(), app_updates::PROCESS_CHECK_FAILED);
  EXPECT_EQ(call("notify_app_update", {{"version", "2.5.0"}}).error(), app_updates::PROCESS_CHECK_FAILED);
}

TEST_F(UpdateCommandsTest, InstallSendsProgressToTheMainWindowAndExits) {
  site.publish("2.5.0");
  auto answer = call("install_app_update", {{"version", "2.5.0"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, desktop::Json(nullptr));
  // Three entries are the program and two arguments. The installer sits one folder below
  // "updates", hence the two parent_path() steps.
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(fs::path(started[0]).filename(), "Velorin-Setup.exe");
  EXPECT_EQ(fs::path(started[0]).parent_path().parent_path(), data.root() / "updates");
  const auto events = app->events_named(UPDATE_PROGRESS_EVENT);
  // Site hands over its body in one piece, so there is a single progress event, with 18 of 18
  // bytes for "MZ installer bytes", followed by the installing event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].payload, (desktop::Json{{"downloaded", site.installer.size()}, {"total", site.installer.size()}}));
  EXPECT_EQ(events[1].payload, (desktop::Json{{"installing", true}}));
  EXPECT_EQ(app->exit_code(), 0);
  // The flag is shared by the whole process, so it has to be down again once the install command
  // has answered.
  EXPECT_FALSE(app_updates::UPDATE_IN_PROGRESS.load());
}

// The refusal must come before any download: build_client counts its calls and would fail if used,
// and the count stays at zero.
TEST(UpdateCommandsWithoutInstaller, InstallIsRefusedWhereInstallersCannotStart) {
  Dispatcher dispatcher;
  UpdateServices services;
  int fetches = 0;
  services.build_client = [&]() -> base::Result<app_updates::UpdateClient> {
    ++fetches;
    return base::fail("unused");
  };
  register_update_commands(dispatcher, services);
  auto app = testing::FakeApp::with_window_table();
  auto outcome = testing::call_command([&](desktop::Invocation invocation, desktop::Responder respond) {
    return dispatcher.invoke(std::move(invocation), std::move(respond));
  }, app, "install_app_update", {{"version", "2.5.0"}});
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(outcome.answer->error(), INSTALL_WINDOWS_ONLY);
  EXPECT_EQ(fetches, 0);
}

}  // namespace
}  // namespace velorin
