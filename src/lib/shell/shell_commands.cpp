/*
 * Carries out small desktop requests through the ShellServices hooks or the main window's handle.
 * The caller passes in the services or the app, so nothing is kept between calls. A failure comes
 * back as a Status holding either a fixed text from the header or the text of the step that
 * failed.
 */
#include "lib/shell/shell_commands.h"

#include <system_error>

#include "lib/shell/external_link.h"
#include "lib/shell/tray.h"
#include "base/text.h"
#include "lmu/diagnostics_dir.h"
#include "platform/processes.h"

namespace velorin {

ShellServices default_shell_services() {
  ShellServices services;
  services.notify = [](const desktop::Notification& notification) { return desktop::show_notification(notification); };
  services.open_web_link = [](const std::string& url) { return platform::open_web_link_and_wait(url); };
  services.open_folder = [](const std::string& folder) { return platform::open_folder(folder); };
  return services;
}

base::Status send_notification(const ShellServices& services, const std::string& title, const std::string& body) {
  // Counted with count_chars, and the limit itself still passes: a title of 16384 is sent, one of
  // 16385 is refused before notify is called.
  if (base::count_chars(title) > NOTIFICATION_TEXT_MAX_CHARS || base::count_chars(body) > NOTIFICATION_TEXT_MAX_CHARS) {
    return base::fail(NOTIFICATION_TOO_LONG);
  }
  // Passed on exactly as received; the plugin decides how it is shown.
  return services.notify(desktop::Notification{title, body});
}

base::Status send_test_notification(const ShellServices& services) {
  return services.notify(desktop::Notification{TEST_NOTIFICATION_TITLE, TEST_NOTIFICATION_BODY});
}

base::Status open_external_url(const ShellServices& services, const std::string& url) {
  auto checked = check_external_link(url);
  if (!checked) return base::fail(checked.error());
  // The opener gets the link check_external_link returned, not the text the page sent.
  auto exit_code = services.open_web_link(*checked);
  if (!exit_code) return base::fail(exit_code.error());
  // A failed result keeps its own text; an opener that ran but ended with, say, 1 gets the fixed
  // one.
  if (*exit_code != 0) return base::fail(LINK_OPENER_FAILED);
  return base::done();
}

base::Status open_lmu_capture_folder(const ShellServices& services) {
  const auto folder = lmu::lmu_diagnostics_dir();
  std::error_code error;
  // A folder that already exists is no error here, so this also works before anything was
  // captured.
  std::filesystem::create_directories(folder, error);
  if (error) return base::fail(error.message());
  return services.open_folder(folder.string());
}

base::Status hide_to_tray(const desktop::AppHandle& app) {
  auto main = app ? app->window("main") : nullptr;
  return put_main_window_away(main);
}

base::Status show_main_window(const desktop::AppHandle& app) {
  auto main = app ? app->window("main") : nullptr;
  if (!main) return base::done();
  // Focus is asked for only once the window is shown; a failed show is the answer.
  if (auto shown = main->show(); !shown) return shown;
  return main->set_focus();
}

}  // namespace velorin
