#pragma once
// export_lap_file: the main window hands over a lap file it built; the core checks it, asks where to save it
// in the system's save dialog and writes the text unchanged (through a temporary file and a rename, so a
// failed write never destroys the file that was there). The dialog and the write run on the blocking pool.

#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/app.h"
#include "lib/commands/dispatcher.h"

namespace velorin {

inline constexpr const char* LAP_EXPORT_TASK_FAILED = "The lap export task failed: ";

// The blocking step: shows the dialog, waits for the user and writes. True when written, false when the
// user cancelled (nothing is written), else the error text.
base::Result<bool> save_lap_file_with_dialog(const desktop::AppHandle& app, const std::string& suggested_name,
                                             std::string_view contents);

// The command body, in the order of its checks: the main window, the size, the JSON, the format and
// version, then the name (a bad one is replaced, never refused) and the dialog on the blocking pool.
base::Result<Json> export_lap_file(const CommandArguments& call);

}  // namespace velorin
