#include "desktop/dialogs.h"

#include <memory>
#include <mutex>

namespace velorin::desktop {
namespace {

// Written once at start-up, read by every dialog; the lock only guards the copy.
std::mutex dialogs_mutex;
std::shared_ptr<const DialogFacility> installed_dialogs;

std::shared_ptr<const DialogFacility> current() {
  std::lock_guard lock(dialogs_mutex);
  return installed_dialogs;
}

}  // namespace

void install_dialogs(DialogFacility facility) {
  auto shared = std::make_shared<const DialogFacility>(std::move(facility));
  std::lock_guard lock(dialogs_mutex);
  installed_dialogs = std::move(shared);
}

base::Status show_message_dialog(const std::string& title, const std::string& message) {
  auto dialogs = current();
  if (!dialogs || !dialogs->message) return base::fail(DIALOGS_UNAVAILABLE);
  return dialogs->message(title, message);
}

base::Result<bool> confirm_dialog(const std::string& title, const std::string& question) {
  auto dialogs = current();
  if (!dialogs || !dialogs->confirm) return base::fail(DIALOGS_UNAVAILABLE);
  return dialogs->confirm(title, question);
}

base::Result<std::optional<std::string>> save_file_dialog(const FileDialogOptions& options) {
  auto dialogs = current();
  if (!dialogs || !dialogs->save_file) return base::fail(DIALOGS_UNAVAILABLE);
  return dialogs->save_file(options);
}

base::Result<std::optional<std::string>> open_file_dialog(const FileDialogOptions& options) {
  auto dialogs = current();
  if (!dialogs || !dialogs->open_file) return base::fail(DIALOGS_UNAVAILABLE);
  return dialogs->open_file(options);
}

}  // namespace velorin::desktop
