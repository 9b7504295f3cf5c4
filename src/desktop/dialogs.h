#pragma once
// Message and file dialogs as the product sees them, installed by the dialog plugin at start-up. Each call
// may come from any thread; the dialog runs on the UI thread and the caller waits for the user's answer.
// Until a facility is installed (and in tests that install none) every call fails with DIALOGS_UNAVAILABLE.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velorin::desktop {

struct FileFilter {
  std::string name;                     // "Lap files"
  std::vector<std::string> extensions;  // without the dot: {"json"}
};

struct FileDialogOptions {
  std::string title;
  std::string default_path;  // a folder, a file name, or both
  std::vector<FileFilter> filters;
};

struct DialogFacility {
  std::function<base::Status(const std::string& title, const std::string& message)> message;
  std::function<base::Result<bool>(const std::string& title, const std::string& question)> confirm;
  // The chosen path, or nothing when the user cancelled.
  std::function<base::Result<std::optional<std::string>>(const FileDialogOptions&)> save_file;
  std::function<base::Result<std::optional<std::string>>(const FileDialogOptions&)> open_file;
};

inline constexpr const char* DIALOGS_UNAVAILABLE = "Dialogs are not available.";

void install_dialogs(DialogFacility facility);

base::Status show_message_dialog(const std::string& title, const std::string& message);
base::Result<bool> confirm_dialog(const std::string& title, const std::string& question);
base::Result<std::optional<std::string>> save_file_dialog(const FileDialogOptions& options);
base::Result<std::optional<std::string>> open_file_dialog(const FileDialogOptions& options);

}  // namespace velorin::desktop
