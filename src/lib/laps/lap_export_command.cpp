#include "lib/laps/lap_export_command.h"

#include "desktop/dialogs.h"
#include "lap_files/lap_export.h"
#include "platform/environment.h"

namespace velorin {

base::Result<bool> save_lap_file_with_dialog(const desktop::AppHandle&, const std::string& suggested_name,
                                             std::string_view contents) {
  desktop::FileDialogOptions options;
  options.default_path = suggested_name;
  options.filters = {{"Velorin lap", {"json"}}};
  auto chosen = desktop::save_file_dialog(options);
  if (!chosen) return base::fail(chosen.error());
  if (!*chosen) return false;
  auto path = lap_files::local_path_from_dialog_answer(**chosen, std::string_view(platform::system_name()) == "windows");
  if (!path) return base::fail(path.error());
  auto written = lap_files::write_file_replacing(*path, contents);
  if (!written) return base::fail(written.error());
  return true;
}

base::Result<Json> export_lap_file(const CommandArguments& call) {
  if (call.window_label() != "main") return base::fail(lap_files::LAP_EXPORT_MAIN_ONLY);
  const std::string& contents = call.text("contents");
  auto checked = lap_files::check_lap_export_contents(contents);
  if (!checked) return base::fail(checked.error());
  const std::string name = lap_files::suggested_lap_file_name(call.text("filename"));
  const desktop::AppHandle app = call.app();
  // The body waits for the task, so the contents are lent to it rather than copied.
  const std::string* text = &contents;
  auto saved = call.blocking_pool().run<bool>([app, name, text] { return save_lap_file_with_dialog(app, name, *text); },
                                              LAP_EXPORT_TASK_FAILED);
  if (!saved) return base::fail(saved.error());
  return Json(*saved);
}

}  // namespace velorin
