/*
 * Routes tray menu choices, second starts and close requests to the main window or to the
 * program's exit. Opening from the menu and starting the program again share one path,
 * reveal_main_window. Putting the window away asks tray_reaches_main_window each time, so the
 * choice between hiding and minimising follows the tray's present state. note_tray_missing sets
 * the one flag kept here.
 */
#include "lib/shell/tray.h"

#include <atomic>

#include "desktop/notifications.h"
#include "desktop/tray.h"
#include "logging/fatal.h"
#include "logging/process_end.h"

namespace velorin {
namespace {

std::atomic<bool> tray_missing{false};

// The test alert says which notifications showed it: Windows' own there, the desktop's notification service
// elsewhere.
#ifdef _WIN32
constexpr const char* TEST_ALERT = "Native Windows notifications are working.";
#else
constexpr const char* TEST_ALERT = "Desktop notifications are working.";
#endif

}  // namespace

// Once the icon is noted as missing, the desktop is not asked at all.
bool tray_reaches_main_window() { return !tray_missing.load() && desktop::tray_available(); }

void note_tray_missing(bool missing) { tray_missing = missing; }

base::Status put_main_window_away(const desktop::WindowHandle& main) {
  if (!main) return base::done();
  return tray_reaches_main_window() ? main->hide() : main->minimize();
}

base::Status build_tray(const desktop::AppHandle& app) {
  desktop::TrayIconOptions options;
  options.menu = {{"open", "Open Velorin"}, {"alert", "Test race alert"}, {"quit", "Quit Velorin"}};
  auto icon = app->default_window_icon();
  // Must come before the dereference below, which needs an icon to be there.
  if (!icon) logging::panic("Velorin icon missing");
  options.icon = *icon;
  options.tooltip = TRAY_TOOLTIP;
  // The tray lives as long as the process, so it holds its own copy of the handle.
  options.on_menu_item = [app](const std::string& item_id) { on_tray_menu_event(app, item_id); };
  return desktop::add_tray_icon(options);
}

// The ids must match those given to the menu in build_tray; an unknown id does nothing.
void on_tray_menu_event(const desktop::AppHandle& app, const std::string& item_id) {
  if (item_id == "open") {
    reveal_main_window(app);
  } else if (item_id == "alert") {
    (void)desktop::show_notification({"Velorin", TEST_ALERT});
  } else if (item_id == "quit") {
    // Set before the exit is requested, so the reason is already in place when the process ends.
    logging::set_end_reason("INFO", "Quit chosen in the tray; quitting.");
    app->exit(0);
  }
}

void reveal_main_window(const desktop::AppHandle& app) {
  auto main = app->window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void on_second_instance(const desktop::AppHandle& app, const std::vector<std::string>& /*arguments*/,
                        const std::string& /*working_folder*/) {
  reveal_main_window(app);
}

void on_window_event(const desktop::WindowHandle& window, desktop::WindowEvent& event) {
  if (event.kind() != desktop::WindowEventKind::close_requested) return;
  // Only "main" may be minimised instead; other windows are hidden whether or not there is a tray.
  if (window && window->label() == "main") {
    (void)put_main_window_away(window);
  } else if (window) {
    (void)window->hide();
  }
  // Reached whatever the hide or minimise answered, so a close request never destroys the window.
  event.prevent_close();
}

}  // namespace velorin
