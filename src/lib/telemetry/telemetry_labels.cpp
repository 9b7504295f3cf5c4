#include "lib/telemetry/telemetry_threads.h"

#include <algorithm>

// The label helpers, apart from the thread bodies, so that a thread's cycle builds without the readers
// and windows the bodies bind (the Windows core has no session reader).

namespace velorin {

bool any_label_visible(const TelemetryLabelSet& visible, std::span<const std::string_view> labels) {
  if (visible.empty()) return false;
  return std::any_of(labels.begin(), labels.end(),
                     [&](std::string_view label) { return visible.count(std::string(label)) > 0; });
}

void emit_to_visible_labels(const TelemetryThreadEnv& env, const TelemetryLabelSet& visible,
                            std::span<const std::string_view> labels, std::string_view event,
                            const desktop::Json& payload) {
  if (visible.empty()) return;
  for (const std::string_view label : labels) {
    std::string name(label);
    if (visible.count(name) > 0) env.emit(name, event, payload);
  }
}

}  // namespace velorin
