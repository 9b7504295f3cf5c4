#pragma once
// Message and file dialogs as the product sees them, installed by the dialog plugin at start-up. Each call
// may come from any thread; the dialog runs on the UI thread and the caller waits for the user's answer.
// Until a facility is installed (and in tests that install none) every call fails with DIALOGS_UNAVAILABLE.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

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
  std::function<Status(const std::string& title, const std::string& message)> message;
  std::function<Result<bool>(const std::string& title, const std::string& question)> confirm;
  // The chosen path, or nothing when the user cancelled.
  std::function<Result<std::optional<std::string>>(const FileDialogOptions&)> save_file;
  std::function<Result<std::optional<std::string>>(const FileDialogOptions&)> open_file;
};

inline constexpr const char* DIALOGS_UNAVAILABLE = "Dialogs are not available.";

void install_dialogs(DialogFacility facility);

Status show_message_dialog(const std::string& title, const std::string& message);
Result<bool> confirm_dialog(const std::string& title, const std::string& question);
Result<std::optional<std::string>> save_file_dialog(const FileDialogOptions& options);
Result<std::optional<std::string>> open_file_dialog(const FileDialogOptions& options);

}  // namespace velorin::desktop
