#include "lmu/lmu_capture.h"

namespace velorin::lmu {

void record_lmu_capture_cycle(LmuMonitorState&) {}

}  // namespace velorin::lmu
