#pragma once
// The answers command bodies share: a plain success is JSON null, a yes-or-no is a JSON boolean, and a
// failure rejects the call with its text unchanged.

#include "base/result.h"
#include "lib/commands/dispatcher.h"

namespace velorin {

base::Result<Json> null_or_failure(const base::Status& status);
base::Result<Json> boolean_or_failure(const base::Result<bool>& answer);

}  // namespace velorin
