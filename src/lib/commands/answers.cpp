/*
 * Converts status and boolean results into the JSON result type that command bodies return,
 * carrying any error text across.
 */
#include "lib/commands/answers.h"

namespace velorin {

base::Result<Json> null_or_failure(const base::Status& status) {
  if (!status) return base::fail(status.error());
  return Json(nullptr);
}

base::Result<Json> boolean_or_failure(const base::Result<bool>& answer) {
  if (!answer) return base::fail(answer.error());
  return Json(*answer);
}

}  // namespace velorin
