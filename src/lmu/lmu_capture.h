#pragma once
// The diagnostic capture of the LMU monitor: a file of the statuses the monitor stores while it is open.

#include "lmu/lmu_status.h"

namespace velorin::lmu {

struct LmuCaptureSession {};

// The open capture's work for the cycle the monitor has just stored; runs under the LMU_MONITOR lock.
void record_lmu_capture_cycle(LmuMonitorState& state);

}  // namespace velorin::lmu
