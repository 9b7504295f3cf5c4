#pragma once
// The tray icon and its menu, the single-instance hand-over and the close-means-hide window policy.
// Every function here runs on the UI thread.

#include <string>
#include <vector>

#include "desktop/app.h"

namespace velorin {

inline constexpr const char* TRAY_TOOLTIP = "Velorin by Quendarix";

// Builds the tray icon with "Open Velorin", "Test race alert" and "Quit Velorin". A missing window icon
// is a fatal error ("Velorin icon missing"); a tray failure is returned.
base::Status build_tray(const desktop::AppHandle& app);

void on_tray_menu_event(const desktop::AppHandle& app, const std::string& item_id);

// Shows, unminimizes and focuses "main"; every step runs whatever the one before answered.
void reveal_main_window(const desktop::AppHandle& app);

// A second start of the program: its arguments and folder are not looked at.
void on_second_instance(const desktop::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_folder);

// Whether the tray can bring the main window back: false once its icon could not be made, or while the
// desktop shows no tray. Without one the main window is minimised wherever it would be hidden, so the
// program can always be reached.
bool tray_reaches_main_window();
// Records that the tray icon could not be made (the setup hook, on a failed build_tray).
void note_tray_missing(bool missing = true);
// Hides "main" while the tray can bring it back, minimises it otherwise.
base::Status put_main_window_away(const desktop::WindowHandle& main);

// A close request hides the window instead (the main window is minimised while there is no tray); every
// other event is left alone.
void on_window_event(const desktop::WindowHandle& window, desktop::WindowEvent& event);

}  // namespace velorin
