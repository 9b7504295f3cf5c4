#pragma once
// The shell's small desktop commands: notifications, opening a web link or the diagnostics folder, and
// hiding or showing the main window. All are synchronous and short; the link command waits for the opener.

#include <functional>
#include <optional>
#include <string>

#include "desktop/app.h"
#include "desktop/notifications.h"
#include "base/result.h"

namespace velorin {

// What the commands reach outside the process; the defaults are the desktop's own, tests pass fakes.
struct ShellServices {
  std::function<base::Status(const desktop::Notification&)> notify;
  std::function<base::Result<int>(const std::string& checked_url)> open_web_link;  // the opener's exit code
  std::function<base::Status(const std::string& folder)> open_folder;
};

ShellServices default_shell_services();

inline constexpr const char* TEST_NOTIFICATION_TITLE = "Velorin";
inline constexpr const char* TEST_NOTIFICATION_BODY = "Velorin is ready to alert you when a better race is coming up.";
inline constexpr const char* LINK_OPENER_FAILED = "The system could not open the page in your browser.";
inline constexpr const char* NOTIFICATION_TOO_LONG = "The notification text is too long.";

// A page never needs more; a longer title or body is refused whole rather than cut.
inline constexpr std::size_t NOTIFICATION_TEXT_MAX_CHARS = 16384;

base::Status send_notification(const ShellServices& services, const std::string& title, const std::string& body);
base::Status send_test_notification(const ShellServices& services);
base::Status open_external_url(const ShellServices& services, const std::string& url);
base::Status open_lmu_capture_folder(const ShellServices& services);
base::Status hide_to_tray(const desktop::AppHandle& app);
base::Status show_main_window(const desktop::AppHandle& app);

}  // namespace velorin
