#include "lib/lmu/lmu_registration.h"

#include "lmu/lmu_capture.h"
#include "lmu/lmu_status.h"
#include "logging/process_end.h"

namespace velorin {
namespace {

// The texts come from the one LMU number writer; the page sees the same values after the bridge writes
// the answer out again.
base::Result<Json> capture_answer(const base::Result<lmu::LmuCaptureStatus>& status) {
  if (!status) return base::fail(status.error());
  std::string text;
  lmu::append_lmu_capture_status_json(text, *status);
  return Json::parse(text);
}

}  // namespace

void register_lmu_commands(Dispatcher& dispatcher) {
  dispatcher.attach("get_lmu_status", [](const CommandArguments&) -> base::Result<Json> {
    return Json::parse(lmu::serialize_lmu_status(lmu::build_lmu_status()));
  });
  dispatcher.attach("start_lmu_capture",
                    [](const CommandArguments&) { return capture_answer(lmu::start_lmu_capture()); });
  dispatcher.attach("stop_lmu_capture",
                    [](const CommandArguments&) { return capture_answer(lmu::stop_lmu_capture()); });
  logging::register_exit_closer("the LMU capture", lmu::finish_lmu_capture_at_exit);
}

}  // namespace velorin
